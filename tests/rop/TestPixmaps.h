#pragma once

#include "raster/Pixmap.h"

#include <cstdio>
#include <random>
#include <string>

namespace raster::test {

// Any alpha byte on input: what the core writes must be opaque regardless.
inline Pixmap randomPixmap(int w, int h, std::mt19937& rng) {
    Pixmap pm(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pm.setPixel(x, y, static_cast<Pixel>(rng()));
    return pm;
}

// "" when equal, else where and how they first differ.
inline std::string firstDifference(const Pixmap& actual, const Pixmap& expected) {
    char buf[96];
    if (actual.width() != expected.width() || actual.height() != expected.height()) {
        std::snprintf(buf, sizeof buf, "size %dx%d, expected %dx%d", actual.width(), actual.height(),
                      expected.width(), expected.height());
        return buf;
    }
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y)) {
                std::snprintf(buf, sizeof buf, "(%d, %d) is %08X, expected %08X", x, y,
                              static_cast<unsigned>(actual.pixel(x, y)), static_cast<unsigned>(expected.pixel(x, y)));
                return buf;
            }
    return {};
}

} // namespace raster::test
