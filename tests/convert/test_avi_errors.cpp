// The AVI error codes and the names failure messages add for them.
#include "convert/avi_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NamedCode {
  std::uint32_t code;  // as the platform's headers spell it
  std::int32_t constant;
  const char* name;
};

TEST(AviErrors, EveryCodeHasItsValueAndName) {
  // Names are compared letter by letter and do not always follow the constant: AVIERR_BADFLAGS
  // gives "(BADCLASS)" and AVIERR_FILEWRITE "(FILEWRITED)".
  const NamedCode table[] = {
      {0x80044065, AVIERR_UNSUPPORTED, "(UNSUPPORTED)"}, {0x80044066, AVIERR_BADFORMAT, "(BADFORMAT)"},
      {0x80044067, AVIERR_MEMORY, "(MEMORY)"},           {0x80044068, AVIERR_INTERNAL, "(INTERNAL)"},
      {0x80044069, AVIERR_BADFLAGS, "(BADCLASS)"},       {0x8004406A, AVIERR_BADPARAM, "(BADPARAM)"},
      {0x8004406B, AVIERR_BADSIZE, "(BADSIZE)"},         {0x8004406C, AVIERR_BADHANDLE, "(BADHANDLE)"},
      {0x8004406D, AVIERR_FILEREAD, "(FILEREAD)"},       {0x8004406E, AVIERR_FILEWRITE, "(FILEWRITED)"},
      {0x8004406F, AVIERR_FILEOPEN, "(FILEOPEN)"},       {0x80044070, AVIERR_COMPRESSOR, "(COMPRESSOR)"},
      {0x80044071, AVIERR_NOCOMPRESSOR, "(NOCOMPRESS)"}, {0x80044072, AVIERR_READONLY, "(READONLY)"},
      {0x80044073, AVIERR_NODATA, "(NODATA)"},           {0x80044074, AVIERR_BUFFERTOOSMALL, "(BUFFERTOOSMALL)"},
      {0x80044075, AVIERR_CANTCOMPRESS, "(CANTCOMPRESS)"}, {0x800440C6, AVIERR_USERABORT, "(USERABORT)"},
      {0x800440C7, AVIERR_ERROR, "(ERROR)"},
  };
  for (const NamedCode& c : table) {
    // The constants are signed and these codes have the top bit set, so the constant is compared
    // as unsigned and the code is cast back for the lookup.
    EXPECT_EQ(std::uint32_t(c.constant), c.code) << c.name;
    EXPECT_STREQ(avi_error_name(std::int32_t(c.code)), c.name);
  }
}

TEST(AviErrors, OtherCodesAddNothing) {
  // Holds the direct neighbours of both runs of codes, 0x80044064 and 0x80044076 around the first,
  // 0x800440C5 and 0x800440C8 around the second, so a range check that is off by one shows up.
  for (std::uint32_t code : {0u, 1u, 0x80044064u, 0x80044076u, 0x800440C5u, 0x800440C8u, 0x80004005u, 0xFFFFFFFFu})
    EXPECT_EQ(std::string(avi_error_name(std::int32_t(code))), "") << std::hex << code;
}

}  // namespace
