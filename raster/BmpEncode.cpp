/*
 * Serialises a picture into an in-memory 24-bit uncompressed BMP, computing all sizes first so
 * that the header fields and the single reservation agree with the bytes appended afterwards.
 */
#include "raster/BmpEncode.h"

#include "raster/LittleEndian.h"

#include <cstdint>
#include <stdexcept>

namespace raster {

using le::put16;
using le::put32;

std::vector<std::uint8_t> encodeBmp24(const Pixmap& image) {
    const auto w = static_cast<std::uint32_t>(image.width());
    const auto h = static_cast<std::uint32_t>(image.height());
    // Rows are padded to a multiple of four bytes: 5 pixels need 15 bytes and occupy 16. The
    // 64-bit operands keep the product from wrapping before the size check.
    const std::uint64_t stride = (std::uint64_t{w} * 3 + 3) & ~std::uint64_t{3};
    const std::uint64_t pixelBytes = stride * h;
    const std::uint32_t offset = 14 + 40;
    // The file and image sizes are 32-bit fields.
    if (offset + pixelBytes > UINT32_MAX)
        throw std::length_error("picture too large for a BMP file");

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(offset + pixelBytes)); // at most UINT32_MAX, as checked
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<std::uint32_t>(offset + pixelBytes));
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, w);
    put32(out, h);
    put16(out, 1);  // planes
    put16(out, 24); // bits per pixel
    put32(out, 0);  // BI_RGB
    put32(out, static_cast<std::uint32_t>(pixelBytes));
    put32(out, 2835); // 72 dpi
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // A positive height in the header means bottom-up storage, so the last row goes first. Testing
    // before the decrement ends the unsigned loop after row 0 and writes nothing for zero height.
    for (std::uint32_t y = h; y-- > 0;) {
        const Pixel* row = image.row(static_cast<int>(y));
        for (std::uint32_t x = 0; x < w; ++x) {
            // Low byte first gives the blue, green, red order; the alpha byte is dropped.
            out.push_back(static_cast<std::uint8_t>(row[x]));
            out.push_back(static_cast<std::uint8_t>(row[x] >> 8));
            out.push_back(static_cast<std::uint8_t>(row[x] >> 16));
        }
        for (std::uint64_t pad = std::uint64_t{w} * 3; pad < stride; ++pad)
            out.push_back(0);
    }
    return out;
}

} // namespace raster
