// The entry the program looks up when it loads the window module.
#include <type_traits>

#include "app/gui/window_app.h"
#include "app/window_module.h"

extern "C" __attribute__((visibility("default"))) int quenbel_run_window_app(int& argc, char** argv,
                                                                             const StartupValues& startup,
                                                                             std::string& picture_extension,
                                                                             CompressOptions& options) {
  return RunWindowApp(argc, argv, startup, picture_extension, options);
}

// The loader calls it through this type; a change on either side must show here.
static_assert(std::is_same_v<decltype(&quenbel_run_window_app), WindowEntry>);
