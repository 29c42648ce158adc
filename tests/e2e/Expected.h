#pragma once

// What a person should see in the image area, computed from the picture
// file's pixels with one plain formula per copy mode.

#include "ModeFormulas.h"
#include "raster/Pixmap.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace e2e {

// The radio group's items, top to bottom.
using reference::kModes;
using reference::Mode;

enum class Redraw { BaseOnly, Composite };

struct Scene {
    Redraw redraw = Redraw::Composite;
    int item = -1;              // -1: nothing selected, a plain copy
    bool transparent = false;   // the check box
    bool pictureLoaded = true;  // false: the load failed, nothing drawn
};

constexpr Scene composite(int item, bool transparent) { return {Redraw::Composite, item, transparent, true}; }
constexpr Scene baseOnly(bool transparent) { return {Redraw::BaseOnly, -1, transparent, true}; }

// The image area as shown: a picture of the area's size painted at its
// top-left; with `transparent`, the picture's bottom-left colour shows the
// window colour instead.
raster::Pixmap expectedArea(const raster::Pixmap& file, const Scene& scene, int width, int height,
                            raster::Pixel windowColour);

struct Difference {
    int count = 0;
    int firstX = -1;
    int firstY = -1;
    raster::Pixel actual = 0;
    raster::Pixel expected = 0;
};

Difference compare(const raster::Pixmap& actual, const raster::Pixmap& expected);
std::string describe(const Difference& d);
std::string describe(const Scene& s);

} // namespace e2e
