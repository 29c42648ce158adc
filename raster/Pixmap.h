#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace raster {

// 0xAARRGGBB in a uint32_t: the memory layout of QImage::Format_RGB32, so a
// window can show a Pixmap without converting it. Alpha is always 0xFF.
using Pixel = std::uint32_t;

inline constexpr Pixel kAlphaMask = 0xFF000000u;
inline constexpr Pixel kColourMask = 0x00FFFFFFu;
inline constexpr Pixel kBlack = 0xFF000000u;
inline constexpr Pixel kWhite = 0xFFFFFFFFu;

constexpr Pixel rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return kAlphaMask | (Pixel{r} << 16) | (Pixel{g} << 8) | Pixel{b};
}

// Left, Top, Right, Bottom; right and bottom are exclusive.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    constexpr std::int64_t width() const { return std::int64_t{right} - left; }
    constexpr std::int64_t height() const { return std::int64_t{bottom} - top; }
    constexpr bool empty() const { return width() <= 0 || height() <= 0; }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

class Pixmap {
public:
    Pixmap() = default;
    // Throws std::length_error for negative sizes and std::bad_alloc when
    // memory runs out; callers that take sizes from files check them first.
    Pixmap(int width, int height, Pixel fill = kBlack);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    Rect rect() const { return {0, 0, width_, height_}; }

    Pixel* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_); }
    const Pixel* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_); }
    Pixel pixel(int x, int y) const { return row(y)[x]; }
    void setPixel(int x, int y, Pixel p) { row(y)[x] = p; }

    Pixel* data() { return pixels_.data(); }
    const Pixel* data() const { return pixels_.data(); }
    std::size_t bytesPerLine() const { return static_cast<std::size_t>(width_) * sizeof(Pixel); }

    friend bool operator==(const Pixmap&, const Pixmap&) = default;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<Pixel> pixels_;
};

} // namespace raster
