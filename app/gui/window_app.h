#pragma once
// The program's runs that need a display: the options-only run (the compression dialog alone),
// the interactive window and the window's batch mode.
#include <string>

#include "app/startup_values.h"
#include "convert/compress_options.h"

// `argc`/`argv` go to Qt (which takes its own options such as -platform from them); the
// settings and the command line have been read into `startup`, `picture_extension` and
// `options`, which hold what the run changed when it returns. Returns the exit status:
// options only: 0, or 1 when the settings could not be written; batch mode: 0 when the movie
// was written, 1 otherwise; interactive: 0; 130 in every mode when SIGINT or SIGTERM ended it (a
// conversion then stops and its movie is closed, readable).
int RunWindowApp(int& argc, char** argv, const StartupValues& startup, std::string& picture_extension,
                 CompressOptions& options);
