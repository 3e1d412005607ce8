/*
 * Both functions turn a null from the dynamic loader into a message and an immediate exit, so
 * callers need not test the result.
 */
#include "app/library_on_demand.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

void* open_library_or_exit(const std::string& soname, const char* what) {
  void* handle = ::dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    std::fprintf(stderr, "quenbel: %s cannot be loaded: %s\n", what, reason ? reason : soname.c_str());
    // _Exit runs no atexit handlers or destructors and need not flush stdio, so pending output is
    // written first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return handle;
}

void* symbol_or_exit(void* handle, const char* name, const char* what) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    const char* reason = ::dlerror();
    std::fprintf(stderr, "quenbel: %s has no %s: %s\n", what, name, reason ? reason : "");
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return symbol;
}
