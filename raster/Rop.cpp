#include "Rop.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace raster {

namespace {

// How one blit combines a row: derived once per blit from the code and the
// pattern, then called for every row.
struct RopTerms;
using RowFn = void (*)(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, const RopTerms& t);

// A pattern with all colour bits equal (the usual solid black or white brush)
// leaves a function of S and D alone: one of 16, each written out as the
// expression it is, so a plain copy is a copy and SRCAND is one AND.
// Bit (S << 1 | D) of g is the result.
constexpr bool usesSource(unsigned g) { return ((g >> 2) & 3u) != (g & 3u); }
constexpr bool usesDest(unsigned g) { return ((g >> 1) & 5u) != (g & 5u); }

template <unsigned G>
constexpr Pixel binaryOp(Pixel s, Pixel d) {
    if constexpr (G == 0x0) return 0;
    else if constexpr (G == 0x1) return ~(s | d);
    else if constexpr (G == 0x2) return ~s & d;
    else if constexpr (G == 0x3) return ~s;
    else if constexpr (G == 0x4) return s & ~d;
    else if constexpr (G == 0x5) return ~d;
    else if constexpr (G == 0x6) return s ^ d;
    else if constexpr (G == 0x7) return ~(s & d);
    else if constexpr (G == 0x8) return s & d;
    else if constexpr (G == 0x9) return ~(s ^ d);
    else if constexpr (G == 0xA) return d;
    else if constexpr (G == 0xB) return ~s | d;
    else if constexpr (G == 0xC) return s;
    else if constexpr (G == 0xD) return s | ~d;
    else if constexpr (G == 0xE) return s | d;
    else return ~Pixel{0};
}

template <unsigned G>
void binaryRow(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, const RopTerms&) {
    if constexpr (!usesSource(G) && !usesDest(G)) {
        std::fill_n(d, n, binaryOp<G>(0, 0) | kAlphaMask);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            Pixel sv = 0, dv = 0;
            if constexpr (usesSource(G))
                sv = s[i];
            if constexpr (usesDest(G))
                dv = d[i];
            d[i] = binaryOp<G>(sv, dv) | kAlphaMask;
        }
    }
}

template <std::size_t... G>
constexpr std::array<RowFn, 16> binaryRows(std::index_sequence<G...>) {
    return {binaryRow<G>...};
}

// Any other pattern: with P fixed for the blit, every code reduces to
//   out = a ^ (S & bs) ^ (D & bd) ^ (S & D & bsd)
// (its algebraic normal form in S and D, the masks computed once per blit).
// Terms that vanish are compiled out, so a function that ignores S or D still
// never reads it, and every loop vectorises.
struct RopTerms {
    Pixel a = 0; // carries the alpha byte; the other masks never touch it
    Pixel bs = 0;
    Pixel bd = 0;
    Pixel bsd = 0;
};

RopTerms termsFor(std::uint8_t rop, Pixel pattern) {
    const Pixel c00 = applyRop3(rop, pattern, 0, 0);
    const Pixel c01 = applyRop3(rop, pattern, 0, ~Pixel{0});
    const Pixel c10 = applyRop3(rop, pattern, ~Pixel{0}, 0);
    const Pixel c11 = applyRop3(rop, pattern, ~Pixel{0}, ~Pixel{0});
    return {c00, (c00 ^ c10) & kColourMask, (c00 ^ c01) & kColourMask, (c00 ^ c01 ^ c10 ^ c11) & kColourMask};
}

template <bool UseS, bool UseD, bool UseSD>
void normalFormRow(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n, const RopTerms& t) {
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

struct RowOp {
    RowFn fn;
    RopTerms terms;
    bool readsSource;
};

RowOp rowOpFor(std::uint8_t rop, Pixel pattern) {
    const Pixel p = pattern & kColourMask;
    if (p == 0 || p == kColourMask) {
        static constexpr auto kRows = binaryRows(std::make_index_sequence<16>{});
        const unsigned g = p ? rop >> 4 : rop & 0xFu;
        return {kRows[g], {}, usesSource(g)};
    }
    static constexpr RowFn kRows[8] = {
        normalFormRow<false, false, false>, normalFormRow<true, false, false>, normalFormRow<false, true, false>,
        normalFormRow<true, true, false>,   normalFormRow<false, false, true>, normalFormRow<true, false, true>,
        normalFormRow<false, true, true>,   normalFormRow<true, true, true>,
    };
    const RopTerms t = termsFor(rop, pattern);
    const unsigned which = (t.bs ? 1u : 0u) | (t.bd ? 2u : 0u) | (t.bsd ? 4u : 0u);
    return {kRows[which], t, t.bs != 0 || t.bsd != 0};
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

    const RowOp op = rowOpFor(ropIndex(code), pattern);
    const bool stretchX = mapX.destLen != mapX.srcLen;
    const bool stretchY = mapY.destLen != mapY.srcLen;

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
        if (op.readsSource) {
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
    if (&src == &dest && op.readsSource) {
        aliasCopy = src;
        source = &aliasCopy;
    }

    std::vector<Pixel> gathered(stretchX && op.readsSource ? n : 0);
    std::int64_t gatheredRow = -1;
    for (std::int64_t y = y0; y < y1; ++y) {
        // Spares a division per row in the usual unstretched case.
        const std::int64_t sy = stretchY ? mapY(y) : y + (mapY.srcFrom - mapY.destFrom);
        if (sy < 0 || sy >= source->height())
            continue;
        Pixel* d = dest.row(static_cast<int>(y)) + x0;
        const Pixel* s = nullptr;
        if (!op.readsSource) {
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
        op.fn(d, s, n, op.terms);
    }
}

} // namespace raster
