// The entry the program looks up when it loads the window module.
#include "app/gui/window_app.h"
#include "app/window_module.h"

extern "C" __attribute__((visibility("default"))) int quenbel_run_window_app(int& argc, char** argv,
                                                                             const StartupValues& startup,
                                                                             std::string& picture_extension,
                                                                             CompressOptions& options) {
  return RunWindowApp(argc, argv, startup, picture_extension, options);
}

// The name the loader looks up is this function's.
static_assert(sizeof(&quenbel_run_window_app) == sizeof(WindowEntry));
