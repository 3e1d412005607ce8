// PicStreamDriver over arbitrary bytes: refuse or deliver whole lines, never fault.
#include "fuzz/fuzz_pic_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_pic::read_with(PicStreamDriver, data, size);
  return 0;
}
