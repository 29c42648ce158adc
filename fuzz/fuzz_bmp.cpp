// Fuzz entry for the BMP decoder: any input must either be refused with a
// DecodeError or give an image within the limits whose every pixel is opaque.

#include "Bmp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const raster::Pixmap image = raster::decodeBmp({data, size});
        if (image.width() > raster::kMaxBmpDimension || image.height() > raster::kMaxBmpDimension ||
            std::int64_t{image.width()} * image.height() > raster::kMaxBmpPixels)
            std::abort();
        const std::size_t count = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
        const raster::Pixel* p = image.data();
        for (std::size_t i = 0; i < count; ++i)
            if ((p[i] & raster::kAlphaMask) != raster::kAlphaMask)
                std::abort();
    } catch (const raster::DecodeError&) {
        // refusing is a valid answer; anything else escaping is a finding
    }
    return 0;
}
