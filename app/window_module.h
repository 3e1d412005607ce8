#pragma once
// The window lives in a module of its own (libquenbel-window.so), loaded only when a run needs
// a display: batch runs in the terminal never load Qt, which saves its start-up time and some
// 10 MB of memory in every such run.
#include <string>

#include "app/startup_values.h"
#include "convert/compress_options.h"

// The module's one entry, looked up by this name; it runs RunWindowApp (app/gui/window_app.h).
inline constexpr const char* window_entry_name = "quenbel_run_window_app";
using WindowEntry = int (*)(int& argc, char** argv, const StartupValues& startup, std::string& picture_extension,
                            CompressOptions& options);

// The file name of the module, looked for beside the program, then in ../lib/quenbel from it.
inline constexpr const char* window_module_file = "libquenbel-window.so";

// Loads the module and runs the window as RunWindowApp does; its exit status. When the module
// cannot be loaded, says so on stderr (with the way to convert without it) and returns 1.
int run_window_module(int& argc, char** argv, const StartupValues& startup, std::string& picture_extension,
                    CompressOptions& options);
