#include "Rop.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace raster {

namespace {

// With the pattern fixed for the whole blit, every code reduces to
//   out = a ^ (S & bs) ^ (D & bd) ^ (S & D & bsd)
// (its algebraic normal form in S and D, one set of masks per blit). Each
// term the function does not need is compiled out of the row loop, so a
// function that ignores S or D never reads it, and the loops are plain
// element-wise code the compiler vectorises.
struct RopTerms {
    Pixel a = 0;   // carries the alpha byte; the other masks never touch it
    Pixel bs = 0;
    Pixel bd = 0;
    Pixel bsd = 0;

    bool readsSource() const { return bs != 0 || bsd != 0; }
};

RopTerms termsFor(std::uint8_t rop, Pixel pattern) {
    const Pixel c00 = applyRop3(rop, pattern, 0, 0);
    const Pixel c01 = applyRop3(rop, pattern, 0, ~Pixel{0});
    const Pixel c10 = applyRop3(rop, pattern, ~Pixel{0}, 0);
    const Pixel c11 = applyRop3(rop, pattern, ~Pixel{0}, ~Pixel{0});
    return {c00, (c00 ^ c10) & kColourMask, (c00 ^ c01) & kColourMask, (c00 ^ c01 ^ c10 ^ c11) & kColourMask};
}

using RowFn = void (*)(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, const RopTerms& t);

template <bool UseS, bool UseD, bool UseSD>
void ropRow(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, const RopTerms& t) {
    const Pixel a = t.a, bs = t.bs, bd = t.bd, bsd = t.bsd;
    if constexpr (!UseS && !UseD && !UseSD) {
        std::fill_n(d, n, a);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            Pixel out = a;
            if constexpr (UseS)
                out ^= s[i] & bs;
            if constexpr (UseD)
                out ^= d[i] & bd;
            if constexpr (UseSD)
                out ^= s[i] & d[i] & bsd;
            d[i] = out;
        }
    }
}

RowFn rowFor(const RopTerms& t) {
    static constexpr RowFn kRows[8] = {
        ropRow<false, false, false>, ropRow<true, false, false>, ropRow<false, true, false>,
        ropRow<true, true, false>,   ropRow<false, false, true>, ropRow<true, false, true>,
        ropRow<false, true, true>,   ropRow<true, true, true>,
    };
    const unsigned which = (t.bs ? 1u : 0u) | (t.bd ? 2u : 0u) | (t.bsd ? 4u : 0u);
    return kRows[which];
}

// Nearest-neighbour map of one axis: destination coordinate v in
// [destFrom, destFrom + destLen) to srcFrom + (v - destFrom) * srcLen / destLen.
// Both factors are below 2^32, so the product is exact in 64 unsigned bits
// for any int32 rectangle.
struct AxisMap {
    std::int64_t destFrom, destLen, srcFrom, srcLen;

    std::int64_t operator()(std::int64_t v) const {
        const auto num = static_cast<std::uint64_t>(v - destFrom) * static_cast<std::uint64_t>(srcLen);
        return srcFrom + static_cast<std::int64_t>(num / static_cast<std::uint64_t>(destLen));
    }
};

} // namespace

void blitRop3(Pixmap& dest, Rect destRect, const Pixmap& src, Rect srcRect, RopCode code, Pixel pattern) {
    if (destRect.empty() || srcRect.empty())
        return;
    const AxisMap mapX{destRect.left, destRect.width(), srcRect.left, srcRect.width()};
    const AxisMap mapY{destRect.top, destRect.height(), srcRect.top, srcRect.height()};

    std::int64_t x0 = std::max<std::int64_t>(destRect.left, 0);
    std::int64_t x1 = std::min<std::int64_t>(destRect.right, dest.width());
    const std::int64_t y0 = std::max<std::int64_t>(destRect.top, 0);
    const std::int64_t y1 = std::min<std::int64_t>(destRect.bottom, dest.height());
    if (x0 >= x1 || y0 >= y1)
        return;

    const RopTerms terms = termsFor(ropIndex(code), pattern);
    const RowFn row = rowFor(terms);
    const bool stretchX = mapX.destLen != mapX.srcLen;

    // Columns whose source lies outside src stay as they are. The map is
    // monotonic, so the columns that remain form one run.
    std::vector<std::int32_t> columns;
    if (stretchX) {
        while (x0 < x1 && mapX(x0) < 0)
            ++x0;
        while (x1 > x0 && mapX(x1 - 1) >= src.width())
            --x1;
        if (x0 >= x1)
            return;
        if (terms.readsSource()) {
            columns.resize(static_cast<std::size_t>(x1 - x0));
            for (std::int64_t x = x0; x < x1; ++x)
                columns[static_cast<std::size_t>(x - x0)] = static_cast<std::int32_t>(mapX(x));
        }
    } else {
        const std::int64_t shift = mapX.srcFrom - mapX.destFrom;
        x0 = std::max(x0, -shift);
        x1 = std::min(x1, src.width() - shift);
        if (x0 >= x1)
            return;
    }
    const auto n = static_cast<std::size_t>(x1 - x0);

    // Reading and writing the same pixels would feed results back in.
    Pixmap aliasCopy;
    const Pixmap* source = &src;
    if (&src == &dest && terms.readsSource()) {
        aliasCopy = src;
        source = &aliasCopy;
    }

    std::vector<Pixel> gathered(stretchX && terms.readsSource() ? n : 0);
    std::int64_t gatheredRow = -1;
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::int64_t sy = mapY(y);
        if (sy < 0 || sy >= source->height())
            continue;
        Pixel* d = dest.row(static_cast<int>(y)) + x0;
        const Pixel* s = nullptr;
        if (!terms.readsSource()) {
            // nothing to read
        } else if (!stretchX) {
            s = source->row(static_cast<int>(sy)) + (x0 + mapX.srcFrom - mapX.destFrom);
        } else {
            if (sy != gatheredRow) {
                const Pixel* srow = source->row(static_cast<int>(sy));
                for (std::size_t i = 0; i < n; ++i)
                    gathered[i] = srow[columns[i]];
                gatheredRow = sy;
            }
            s = gathered.data();
        }
        row(d, s, n, terms);
    }
}

} // namespace raster
