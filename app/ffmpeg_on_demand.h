#pragma once
// FFmpeg is loaded by the program the first time it calls it (app/ffmpeg_on_demand.cpp).

// Loads FFmpeg now, when it is not loaded yet. Where it cannot be loaded, says why on stderr and
// ends the program with status 1, as any first call into FFmpeg would.
void load_ffmpeg();
