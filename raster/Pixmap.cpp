#include "Pixmap.h"

#include <stdexcept>

namespace raster {

Pixmap::Pixmap(int width, int height, Pixel fill) {
    if (width < 0 || height < 0)
        throw std::length_error("negative pixmap size");
    if (width == 0 || height == 0)
        return; // every empty size is the same empty image
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
}

} // namespace raster
