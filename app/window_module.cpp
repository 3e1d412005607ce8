/*
 * Looks for the window module in two places, loads the first file it finds and passes the caller's
 * arguments on to its entry, whose result becomes the exit status. A file that exists but cannot
 * be loaded ends the search with 1; the second place is not tried after it.
 */
#include "app/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <initializer_list>
#include <iostream>

#include "platform/module_path.h"

namespace {

std::string directory_of_program() {
  const std::string program = module_file_name();
  const auto cut = program.rfind('/');
  // A path without a slash, the empty one included, makes the search start from the working
  // directory.
  return cut == std::string::npos ? std::string(".") : program.substr(0, cut);
}

}  // namespace

int run_window_module(int& argc, char** argv, const StartupValues& startup, std::string& picture_extension,
                    CompressOptions& options) {
  const std::string dir = directory_of_program();
  for (const std::string& place :
       {dir + "/" + window_module_file, dir + "/../lib/quenbel/" + window_module_file}) {
    if (::access(place.c_str(), F_OK) != 0) continue;
    // Never closed: Qt leaves handlers behind that run at exit.
    void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto entry = module ? reinterpret_cast<WindowEntry>(::dlsym(module, window_entry_name)) : nullptr;
    if (!entry) {
      // dlerror covers a failed dlopen as well as a failed dlsym, and forgets its message once
      // asked, so it is called a single time.
      const char* reason = ::dlerror();
      std::cerr << "quenbel: the window cannot be opened: " << (reason ? reason : place) << '\n'
                << "quenbel: use --console CHART -OMOVIE.avi for batch mode, or --help\n";
      return 1;
    }
    return entry(argc, argv, startup, picture_extension, options);
  }
  std::cerr << "quenbel: the window is not installed (" << window_module_file
            << " is neither beside the program nor in ../lib/quenbel)\n"
            << "quenbel: use --console CHART -OMOVIE.avi for batch mode, or --help\n";
  return 1;
}
