#pragma once
// A device-independent bitmap as a top-down QImage to paint, at its own size.
#include <QImage>

#include "image/dib.h"

// 24-bit bitmaps (blue, green, red bytes) become Format_BGR888, 8-bit ones Format_Indexed8 with
// their colour table padded to 256 entries (indices past the table paint black). A null QImage
// for any other depth.
QImage image_from_dib(const Dib& picture);
