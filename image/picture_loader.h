#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "image/dib.h"

// A picture file in, a bitmap out, or null. Names ending in ".BMP" (any case) take the bitmap
// reader and keep their format; every other name goes through the image file library into 24 bits.
// Running out of memory is not turned into null: std::bad_alloc reaches the caller.
std::unique_ptr<Dib> load_picture(const std::string& name);

// True when `name` takes the bitmap reader: at least four characters, the last four ".BMP"
// with the letters compared without regard to ASCII case.
bool is_bmp_name(std::string_view name);
