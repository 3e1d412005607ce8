// PicStreamDriver over arbitrary bytes: refuse or deliver whole lines, never fault.
#include <cstdio>

#include "fuzz/fuzz_pic_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The bit-stream reader reports short files on the standard output; keep the fuzzer's quiet.
  std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_pic::read_with(PicStreamDriver, data, size);
  return 0;
}
