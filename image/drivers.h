#pragma once
// The six driver records, each defined in its own file.
#include "image/image_file.h"

extern const ImageDriver Pic555Driver;     // pic_text_driver.cpp
extern const ImageDriver Pic888Driver;     // pic_text_driver.cpp
extern const ImageDriver PpmRgbDriver;     // ppm_rgb_driver.cpp
extern const ImageDriver Raw32Driver;      // raw32_driver.cpp
extern const ImageDriver PicStreamDriver;  // pic_stream_driver.cpp
extern const ImageDriver BmpDriver;        // bmp_driver.cpp
