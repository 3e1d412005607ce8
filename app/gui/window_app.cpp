#include "app/gui/window_app.h"

#include <cstdio>
#include <cstdlib>

#include "app/gui/compression_dialog.h"
#include "app/gui/interrupt_watch.h"
#include "app/gui/quenbel_app.h"
#include "app/gui/user_prompts.h"

int RunWindowApp(int& argc, char** argv, const StartupValues& startup, std::string& picture_extension,
                 CompressOptions& options) {
  // SIGINT and SIGTERM are held back before Qt starts any thread, then read in the event loop.
  const InterruptMask mask;
  quenbelApp app(argc, argv, startup, picture_extension, options);
  const InterruptWatch watch([&app] {
    // A second interrupt: the user insists, so the program ends at once, as in the console.
    if (app.interrupted()) std::_Exit(130);
    app.Interrupt();
  });
  int status = 0;
  if (startup.OptionsOnly) {
    // Only the dialog, with no owner and no sample picture; the settings are written after it.
    std::string error;
    if (!EditCompressionOptions(app.prompts(), nullptr, app.CompressOptions, nullptr, picture_extension, &error)) {
      std::fprintf(stderr, "quenbel: the settings could not be written: %s\n", error.c_str());
      status = 1;
    }
  } else {
    status = app.Run();
  }
  options = app.CompressOptions;
  return app.interrupted() ? 130 : status;
}
