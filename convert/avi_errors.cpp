#include "convert/avi_errors.h"

namespace {

struct NamedError {
  std::int32_t code;
  const char* name;
};

// Users look these names up, so they keep their established spelling even where it differs from
// the codes' own: AVIERR_BADFLAGS shows as "(BADCLASS)", AVIERR_FILEWRITE as "(FILEWRITED)",
// AVIERR_NOCOMPRESSOR as "(NOCOMPRESS)".
constexpr NamedError named_errors[] = {
    {AVIERR_UNSUPPORTED, "(UNSUPPORTED)"},
    {AVIERR_BADFORMAT, "(BADFORMAT)"},
    {AVIERR_MEMORY, "(MEMORY)"},
    {AVIERR_INTERNAL, "(INTERNAL)"},
    {AVIERR_BADFLAGS, "(BADCLASS)"},
    {AVIERR_BADPARAM, "(BADPARAM)"},
    {AVIERR_BADSIZE, "(BADSIZE)"},
    {AVIERR_BADHANDLE, "(BADHANDLE)"},
    {AVIERR_FILEREAD, "(FILEREAD)"},
    {AVIERR_FILEWRITE, "(FILEWRITED)"},
    {AVIERR_FILEOPEN, "(FILEOPEN)"},
    {AVIERR_COMPRESSOR, "(COMPRESSOR)"},
    {AVIERR_NOCOMPRESSOR, "(NOCOMPRESS)"},
    {AVIERR_READONLY, "(READONLY)"},
    {AVIERR_NODATA, "(NODATA)"},
    {AVIERR_BUFFERTOOSMALL, "(BUFFERTOOSMALL)"},
    {AVIERR_CANTCOMPRESS, "(CANTCOMPRESS)"},
    {AVIERR_USERABORT, "(USERABORT)"},
    {AVIERR_ERROR, "(ERROR)"},
};

}  // namespace

const char* avi_error_name(std::int32_t code) {
  for (const NamedError& e : named_errors)
    if (e.code == code) return e.name;
  return "";
}
