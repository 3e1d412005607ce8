#include "app/gui/dib_image.h"

QImage image_from_dib(const Dib& picture) {
  const QImage::Format format = picture.bit_count() == 24  ? QImage::Format_BGR888
                                : picture.bit_count() == 8 ? QImage::Format_Indexed8
                                                           : QImage::Format_Invalid;
  if (format == QImage::Format_Invalid || picture.bits() == nullptr) return QImage();
  // A view on the bitmap's own rows (their stride is a multiple of four, as QImage needs),
  // then one copy with the rows turned top-down.
  const QImage view(picture.bits(), picture.width(), picture.height(), qsizetype(picture.stride()), format);
  QImage image = view.mirrored(false, true);
  if (format == QImage::Format_Indexed8) {
    QList<QRgb> table(256, qRgb(0, 0, 0));
    const auto& colours = picture.colours();
    for (std::size_t i = 0; i < colours.size() && i < 256; ++i) {
      table[qsizetype(i)] = qRgb(colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue);
    }
    image.setColorTable(table);
  }
  return image;
}
