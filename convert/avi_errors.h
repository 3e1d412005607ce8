#pragma once
// The result codes of the AVI file services: 0 for success, otherwise a 32-bit code whose high
// word is 0x8004 (severity error, facility 4) and whose low word is 0x4000 + n.
#include <cstdint>

constexpr std::int32_t make_avi_error(int n) { return std::int32_t(0x80044000u + std::uint32_t(n)); }

inline constexpr std::int32_t AVIERR_OK = 0;
inline constexpr std::int32_t AVIERR_UNSUPPORTED = make_avi_error(101);
inline constexpr std::int32_t AVIERR_BADFORMAT = make_avi_error(102);
inline constexpr std::int32_t AVIERR_MEMORY = make_avi_error(103);
inline constexpr std::int32_t AVIERR_INTERNAL = make_avi_error(104);
inline constexpr std::int32_t AVIERR_BADFLAGS = make_avi_error(105);
inline constexpr std::int32_t AVIERR_BADPARAM = make_avi_error(106);
inline constexpr std::int32_t AVIERR_BADSIZE = make_avi_error(107);
inline constexpr std::int32_t AVIERR_BADHANDLE = make_avi_error(108);
inline constexpr std::int32_t AVIERR_FILEREAD = make_avi_error(109);
inline constexpr std::int32_t AVIERR_FILEWRITE = make_avi_error(110);
inline constexpr std::int32_t AVIERR_FILEOPEN = make_avi_error(111);
inline constexpr std::int32_t AVIERR_COMPRESSOR = make_avi_error(112);
inline constexpr std::int32_t AVIERR_NOCOMPRESSOR = make_avi_error(113);
inline constexpr std::int32_t AVIERR_READONLY = make_avi_error(114);
inline constexpr std::int32_t AVIERR_NODATA = make_avi_error(115);
inline constexpr std::int32_t AVIERR_BUFFERTOOSMALL = make_avi_error(116);
inline constexpr std::int32_t AVIERR_CANTCOMPRESS = make_avi_error(117);
inline constexpr std::int32_t AVIERR_USERABORT = make_avi_error(198);
inline constexpr std::int32_t AVIERR_ERROR = make_avi_error(199);

// The name a failure message adds for `code`, such as "(FILEWRITED)" for AVIERR_FILEWRITE;
// "" for 0 and for every code without a name. Never null.
const char* avi_error_name(std::int32_t code);
