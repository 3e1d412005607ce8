#pragma once
// Batch mode without a window: the chart named on the command line is converted into the movie
// named by -O, with every message as a line on stderr.
#include <string>

#include "app/startup_values.h"
#include "convert/compress_options.h"

// Exit statuses of a console batch run.
inline constexpr int batch_written = 0;
inline constexpr int batch_failed = 1;
inline constexpr int batch_interrupted = 130;  // SIGINT or SIGTERM, as a shell reports it

// Loads the chart, runs the pre-check unless the pictures are waited for, converts. Returns 0 when
// the movie was written, 1 when it was not (chart unreadable, pictures missing, conversion failed,
// no picture in the chart), 130 when SIGINT or SIGTERM stopped it; the movie written so far is
// then closed and readable.
int run_console_batch(const StartupValues& values, const std::string& picture_extension, const CompressOptions& options);
