// Fuzz entry for the BMP decoder: any input must either be refused with a
// DecodeError or give an image within the limits whose every pixel is
// written (opaque) and which the whole-file decode gives too, and a range of
// rows decoded alone must equal those rows of the whole.

#include "raster/Bmp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const raster::BmpDecoder decoder({data, size});
        if (decoder.width() > raster::kMaxBmpDimension || decoder.height() > raster::kMaxBmpDimension ||
            std::int64_t{decoder.width()} * decoder.height() > raster::kMaxBmpPixels)
            std::abort();
        // Alpha 0 to begin with, which no decoded pixel has: one left alone shows.
        raster::Pixmap image(decoder.width(), decoder.height(), 0);
        decoder.decodeRows(image, 0, image.height());
        const std::size_t count = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
        const raster::Pixel* p = image.data();
        for (std::size_t i = 0; i < count; ++i)
            if ((p[i] & raster::kAlphaMask) != raster::kAlphaMask)
                std::abort();
        if (raster::decodeBmp({data, size}) != image)
            std::abort();
        if (image.empty())
            return 0;

        // The range comes from the input, so the fuzzer steers it too.
        const int h = image.height();
        const int top = static_cast<int>(size % static_cast<std::size_t>(h));
        const int bottom = std::min(h, top + 1 + static_cast<int>((size / 7) % static_cast<std::size_t>(h)));
        raster::Pixmap rows(image.width(), h, 0);
        decoder.decodeRows(rows, top, bottom);
        const int from = decoder.rowsIndependent() ? top : 0;
        const int to = decoder.rowsIndependent() ? bottom : h;
        if (std::memcmp(rows.row(from), image.row(from), image.bytesPerLine() * static_cast<std::size_t>(to - from)) != 0)
            std::abort();
    } catch (const raster::DecodeError&) {
        // refusing is a valid answer; anything else escaping is a finding
    }
    return 0;
}
