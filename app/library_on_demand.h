#pragma once
// Libraries the program loads the first time it calls them rather than at its start
// (app/ffmpeg_on_demand.cpp, app/picture_libraries_on_demand.cpp). Each function the program
// calls of one is defined there under its own name, hidden, and forwards to the real one.
#include <string>

// The library's handle, opened by its file name (soname) when it is not open yet. Where it cannot
// be opened, says so on stderr ("quenbel: WHAT cannot be loaded: why") and ends the program with
// status 1, as the dynamic loader would have ended it at its start.
void* open_library_or_exit(const std::string& soname, const char* what);

// The address of `name` in the library of `handle`; ends the program as above when it lacks it.
void* symbol_or_exit(void* handle, const char* name, const char* what);

// The real function behind the forwarder `Forwarder`, found in the library `Library()` opens the
// first time it is asked for, then kept.
template <auto Forwarder, void* (*Library)()>
auto real_function(const char* name, const char* what) {
  static const auto function = reinterpret_cast<decltype(Forwarder)>(symbol_or_exit(Library(), name, what));
  return function;
}
