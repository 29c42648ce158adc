// The encoder that writes the sample picture and the fixtures of the other
// test layers, against the bytes a BMP file of that picture must hold.

#include "raster/BmpEncode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(Encode, Bmp24HeadersRowsBottomUpAndPadding) {
    raster::Pixmap image(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const auto v = [&](int k) { return static_cast<std::uint8_t>(9 * y + 3 * x + k); };
            image.setPixel(x, y, raster::rgb(v(1), v(2), v(3)));
        }
    const std::vector<std::uint8_t> want = {
        'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                   // file header: size, reserved, pixel offset
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,                 // info header: size, width, height, planes, bits
        0, 0, 0, 0, 24, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0,      // no compression, pixel bytes, 72 dpi
        0, 0, 0, 0, 0, 0, 0, 0,                                           // no colour table
        12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0,                      // bottom row, blue first, padded to 12
        3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0,                               // top row
    };
    EXPECT_EQ(raster::encodeBmp24(image), want);
}

} // namespace
