#pragma once
// FFmpeg is loaded by the program the first time it calls it (app/ffmpeg_on_demand.cpp): the
// codecs' libraries (libavutil, libavcodec, libswscale) at the first call into any of them,
// libavformat at the first call into it.
// Either function loads its part now, when it is not loaded yet. Where it cannot be loaded, it
// says why on stderr and ends the program with status 1, as any first call into FFmpeg would.

void load_ffmpeg_codecs();
// libavformat, and the codecs' libraries with it.
void load_ffmpeg_muxers();
