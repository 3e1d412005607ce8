#pragma once
// Whether the tests run under a sanitizer, for the checks that a sanitizer's own memory upsets:
// its shadow memory and its quarantine of freed blocks count in the process's peak, and it
// cannot work under a limit on the address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUENBEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUENBEL_SANITIZED 1
#endif
#endif

namespace test_support {

// Whether a process's peak resident memory tells what the code under test held.
#ifdef QUENBEL_SANITIZED
constexpr bool peak_tells_what_is_held = false;
#else
constexpr bool peak_tells_what_is_held = true;
#endif

}  // namespace test_support
