/*
 * Builds the pixels the image area should show for a scene, then compares them with what was
 * grabbed from the screen. Painting goes in a fixed order: base copy on white, overlay through the
 * mode's formula, then the transparent colour. The two describe functions turn a scene and a
 * comparison result into the text of a failure message.
 */
#include "Expected.h"

#include <cstdio>

namespace e2e {

namespace {

constexpr int kOverlayOffset = 50;
constexpr std::uint32_t kWhiteBrush = 0xFFFFFF;

} // namespace

raster::Pixmap expectedArea(const raster::Pixmap& file, const Scene& scene, int width, int height,
                            raster::Pixel windowColour) {
    raster::Pixmap picture(width, height, raster::kWhite);
    if (!scene.pictureLoaded)
        return raster::Pixmap(width, height, windowColour);

    const bool composite = scene.redraw == Redraw::Composite;
    // The empty check keeps the key lookup from asking for row -1.
    const bool keyed = composite && !file.empty();
    const raster::Pixel key = keyed ? file.pixel(0, file.height() - 1) : 0;
    // In a composite redraw, pixels of the file's bottom-left colour are skipped, so white stays
    // there and feeds the formula below as destination.
    for (int y = 0; y < file.height() && y < height; ++y)
        for (int x = 0; x < file.width() && x < width; ++x)
            if (!keyed || file.pixel(x, y) != key)
                picture.setPixel(x, y, file.pixel(x, y));

    if (composite) {
        // An item past the end of kModes throws here instead of reading out of bounds.
        const reference::Formula formula =
            scene.item < 0 ? reference::kPlainCopy : kModes.at(static_cast<std::size_t>(scene.item)).formula;
        for (int y = 0; y < file.height(); ++y)
            for (int x = 0; x < file.width(); ++x) {
                // In an area 200 wide, file column 149 lands on 199 and column 150 is dropped.
                const int dx = x + kOverlayOffset, dy = y + kOverlayOffset;
                if (dx >= width || dy >= height)
                    continue;
                const std::uint32_t s = file.pixel(x, y) & raster::kColourMask;
                const std::uint32_t d = picture.pixel(dx, dy) & raster::kColourMask;
                picture.setPixel(dx, dy, raster::kAlphaMask | (formula(kWhiteBrush, s, d) & raster::kColourMask));
            }
    }

    if (scene.transparent) {
        // Taken after the overlay, which may have changed this corner, and kept in a copy because
        // the loop overwrites the corner itself.
        const raster::Pixel hole = picture.pixel(0, height - 1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (picture.pixel(x, y) == hole)
                    picture.setPixel(x, y, windowColour);
    }
    return picture;
}

Difference compare(const raster::Pixmap& actual, const raster::Pixmap& expected) {
    Difference d;
    if (actual.width() != expected.width() || actual.height() != expected.height()) {
        // -1 marks a size mismatch, so a caller testing for 0 still fails.
        d.count = -1;
        return d;
    }
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const raster::Pixel a = actual.pixel(x, y) & raster::kColourMask;
            const raster::Pixel e = expected.pixel(x, y) & raster::kColourMask;
            if (a == e)
                continue;
            // Rows are scanned top down, so the first difference is the topmost, then leftmost.
            if (d.count++ == 0) {
                d.firstX = x;
                d.firstY = y;
                d.actual = a;
                d.expected = e;
            }
        }
    return d;
}

std::string describe(const Difference& d) {
    if (d.count < 0)
        return "sizes differ";
    char text[160];
    std::snprintf(text, sizeof text, "%d pixels differ, first at (%d, %d): #%06X on screen, #%06X expected", d.count,
                  d.firstX, d.firstY, d.actual, d.expected);
    return text;
}

std::string describe(const Scene& s) {
    std::string text = s.redraw == Redraw::BaseOnly ? "base-only redraw" : "composite redraw";
    text += ", ";
    text += s.item < 0 ? std::string("no item") : std::string(kModes.at(static_cast<std::size_t>(s.item)).label);
    text += s.transparent ? ", check box on" : ", check box off";
    if (!s.pictureLoaded)
        text += ", load failed";
    return text;
}

} // namespace e2e
