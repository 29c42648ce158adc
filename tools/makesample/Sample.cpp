#include "Sample.h"

#include <cstdint>

namespace sample {

namespace {

using raster::Pixel;
using raster::Pixmap;
using raster::rgb;

std::uint8_t channel(int value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

void fillRect(Pixmap& image, int left, int top, int width, int height, Pixel colour) {
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            image.setPixel(x, y, colour);
}

// Whole-pixel shapes only: every pixel is exactly one of a few colours or
// the gradient, so expected pictures can be computed without tolerance.
void fillDisc(Pixmap& image, int cx, int cy, int r, Pixel colour) {
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r + r)
                image.setPixel(x, y, colour);
}

void fillTriangle(Pixmap& image, int left, int bottom, int side, Pixel colour) {
    for (int row = 0; row < side; ++row) {
        const int half = row / 2;
        for (int x = left + side / 2 - half; x <= left + side / 2 + half; ++x)
            image.setPixel(x, bottom - side + row, colour);
    }
}

} // namespace

Pixmap makeSample() {
    Pixmap image(kWidth, kHeight);

    // Blue stays below 200 so the gradient never meets the key colour.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.setPixel(x, y, rgb(channel(x * 255 / (kWidth - 1)), channel(y * 255 / (kHeight - 1)),
                                     channel(190 - x / 2 - y / 3)));

    // A light "page" with bars of text.
    fillRect(image, 8, 8, 62, 44, rgb(250, 248, 240));
    for (int line = 0; line < 5; ++line) {
        const int lengths[] = {48, 40, 52, 30, 44};
        fillRect(image, 13, 13 + line * 8, lengths[line], 4, rgb(40, 40, 60));
    }

    fillRect(image, 84, 10, 30, 22, rgb(220, 30, 40));      // red
    fillDisc(image, 136, 24, 14, rgb(255, 210, 0));         // yellow
    fillTriangle(image, 96, 108, 30, rgb(20, 60, 200));     // blue
    fillRect(image, 16, 64, 26, 40, rgb(0, 0, 0));          // black
    fillRect(image, 22, 70, 14, 28, rgb(255, 255, 255));    // white inside it
    fillRect(image, 130, 72, 20, 36, rgb(0, 170, 90));      // green

    // Holes in the key colour: the frame (which holds the bottom-left
    // pixel), a disc in the middle and a bar across the green block.
    const Pixel key = kKeyColour;
    fillRect(image, 0, 0, kWidth, 3, key);
    fillRect(image, 0, kHeight - 3, kWidth, 3, key);
    fillRect(image, 0, 0, 3, kHeight, key);
    fillRect(image, kWidth - 3, 0, 3, kHeight, key);
    fillDisc(image, 72, 74, 13, key);
    fillRect(image, 126, 86, 28, 6, key);
    return image;
}

} // namespace sample
