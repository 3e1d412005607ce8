#pragma once
#include <cstdint>
// How the usable cores are shared between the threads that load pictures and the threads that
// encode them, from what each side costs a frame.

// The cores that encoders leave to loading (the prefetch, and the frame loop that walks, muxes
// and writes). Pictures of the image library and bitmaps load in about a tenth of the time a
// frame that stands alone takes to encode (Motion JPEG), but the frame loop that muxes them and
// the prefetch's waking take their share too: one core in four (Motion JPEG on 8 cores is 5 %
// faster with 6 encoders than with 7, on 4 cores the same with 3 as with 4); pictures that
// libavcodec decodes (PNG, JPEG, ...) cost as much as that encode and more: two thirds of the
// cores, and never fewer than the four loaders the prefetch keeps for them.
int loader_cores(int cores, bool decoded_pictures);

// Encoding threads for `cores` usable cores. Encoders whose frames stand alone (every frame a key
// frame) encode quickly, and leave `loaders` cores to the loading; at least two remain, or one on
// one core. Encoders of key-frame runs (Video 1, Cinepak) spend ten times as long a frame and
// take every core. A run is one thread's from its key frame to its end, so a movie of
// `movie_runs` runs (0: not known), up to twice as many as the cores, gets a thread for each:
// the cores share them out instead of standing idle in a last round of a few runs (Video 1, 300
// frames in 12 runs on 8 cores: 0.92 s with 12 threads, 1.07 s with 8).
int encoder_threads(int cores, int loaders, bool frames_stand_alone, std::int64_t movie_runs = 0);

// Loading threads as QUENBEL_LOAD_THREADS sets them (0-64; 0 loads each picture when its frame
// comes), for timing one split against another; -1 when it is unset or no such number, which
// leaves the count to the prefetch.
int load_threads_from_environment();

// The memory to tell workers_within_memory of, which lets the encoder instances have a quarter of
// what it is told: the machine's `physical_bytes` when no budget is set (0), else four times the
// budget (--memory), so that the instances hold the budget.
std::uint64_t memory_for_encoders(std::uint64_t budget, std::uint64_t physical_bytes);
