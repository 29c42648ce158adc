#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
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

namespace detail {

// Big pixel buffers come from large pages where the system offers them:
// faulting in a 64 MiB image page by page costs more than decoding it. From
// one large page on, so that no common size (1024 x 1024 is 4 MiB) is left to
// the general allocator, whose reuse of freed memory depends on what else the
// process allocated before.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{2} << 20;
void* allocateLarge(std::size_t bytes);
void freeLarge(void* p) noexcept;

// Also leaves elements a resize adds uninitialised, so a decoder that writes
// every pixel touches each page once instead of twice.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n >= kLargeBufferBytes / sizeof(T))
            return static_cast<T*>(allocateLarge(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n >= kLargeBufferBytes / sizeof(T))
            freeLarge(p);
        else
            std::allocator<T>::deallocate(p, n);
    }

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

} // namespace detail

// A byte buffer whose growth leaves the new bytes unwritten and whose large
// sizes come from large pages: for reading files into.
using Bytes = std::vector<std::uint8_t, detail::DefaultInitAllocator<std::uint8_t>>;

// Large pages for big pixel buffers are on by default; a benchmark turns them
// off to compare with readers whose buffers use ordinary pages. Affects
// buffers allocated afterwards.
void setLargePages(bool enabled) noexcept;

class Pixmap {
public:
    Pixmap() = default;
    // Throws std::length_error for negative sizes and std::bad_alloc when
    // memory runs out; callers that take sizes from files check them first.
    Pixmap(int width, int height, Pixel fill = kBlack);

    // A pixmap whose pixels hold no defined value yet: only for a writer
    // that sets every pixel before anyone reads one.
    static Pixmap forOverwrite(int width, int height);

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
    std::vector<Pixel, detail::DefaultInitAllocator<Pixel>> pixels_;
};

} // namespace raster
