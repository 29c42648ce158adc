/*
 * Creates pixmaps with checked sizes and provides aligned memory for large buffers. A process-wide
 * flag, which any thread may change, decides the huge page advice given at each large allocation.
 */
#include "raster/Pixmap.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace raster {

namespace {
// Relaxed order is enough because the flag guards no other data. A change affects later
// allocations only.
std::atomic<bool> largePages{true};
} // namespace

void setLargePages(bool enabled) noexcept { largePages.store(enabled, std::memory_order_relaxed); }

namespace detail {

void* allocateLarge(std::size_t bytes) {
    // Rounds up to a whole multiple of the alignment, as aligned_alloc expects: one byte over
    // kLargeBufferBytes takes two units.
    const std::size_t rounded = (bytes + kLargeBufferBytes - 1) / kLargeBufferBytes * kLargeBufferBytes;
    void* p = std::aligned_alloc(kLargeBufferBytes, rounded);
    if (!p)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only a hint: without it the buffer still works.
    ::madvise(p, rounded, largePages.load(std::memory_order_relaxed) ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
    return p;
}

void freeLarge(void* p) noexcept { std::free(p); }

} // namespace detail

Pixmap::Pixmap(int width, int height, Pixel fill) {
    if (width < 0 || height < 0)
        throw std::length_error("negative pixmap size");
    if (width == 0 || height == 0)
        return; // every empty size is the same empty image
    width_ = width;
    height_ = height;
    // Widened before multiplying, since 50000 by 50000 overflows int.
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
}

Pixmap Pixmap::forOverwrite(int width, int height) {
    if (width < 0 || height < 0)
        throw std::length_error("negative pixmap size");
    Pixmap p;
    if (width == 0 || height == 0)
        return p;
    p.width_ = width;
    p.height_ = height;
    // No fill colour is applied, so the caller must write each pixel to get alpha 0xFF.
    p.pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return p;
}

} // namespace raster
