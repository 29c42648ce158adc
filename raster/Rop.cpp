#include "raster/Rop.h"

#include "detail/RopKernels.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace raster {
namespace rop {
namespace {

Terms termsFor(std::uint8_t rop, Pixel pattern) {
    const Pixel c00 = applyRop3(rop, pattern, 0, 0);
    const Pixel c01 = applyRop3(rop, pattern, 0, ~Pixel{0});
    const Pixel c10 = applyRop3(rop, pattern, ~Pixel{0}, 0);
    const Pixel c11 = applyRop3(rop, pattern, ~Pixel{0}, ~Pixel{0});
    return {c00, (c00 ^ c10) & kColourMask, (c00 ^ c01) & kColourMask, (c00 ^ c01 ^ c10 ^ c11) & kColourMask};
}

// How one blit combines a row, derived once from the code and the pattern.
struct RowOp {
    RowFn fn;
    Terms terms;
    bool readsSource;
};

RowOp rowOpFor(const RowTables& rows, std::uint8_t rop, Pixel pattern, bool stream) {
    const Terms t = termsFor(rop, pattern);
    const bool readsSource = t.bs != 0 || t.bsd != 0;
    const bool readsDest = t.bd != 0 || t.bsd != 0;
    if (stream && !readsDest && rows.streamSource && rows.streamFill)
        return {readsSource ? rows.streamSource : rows.streamFill, t, readsSource};
    // A pattern with all colour bits equal (the solid black or white brush)
    // leaves a function of S and D alone.
    const Pixel p = pattern & kColourMask;
    if (p == 0 || p == kColourMask)
        return {rows.binary[p ? rop >> 4 : rop & 0xFu], t, readsSource};
    const unsigned which = (t.bs ? 1u : 0u) | (t.bd ? 2u : 0u) | (t.bsd ? 4u : 0u);
    return {rows.normalForm[which], t, readsSource};
}

// The blit `plan` describes, with `src` holding at least its read area:
// source pixel (sx, sy) is src.pixel(sx - left, sy - top).
void blitPlanned(const RowTables& rows, std::size_t streamFromBytes, Pixmap& dest, const TransferPlan& plan,
                 const Pixmap& src, int left, int top, std::uint8_t rop, Pixel pattern) {
    const Rect& w = plan.written;
    if (w.empty())
        return;
    const AxisMap mapX{plan.x.destFrom, plan.x.destLen, plan.x.srcFrom - left, plan.x.srcLen};
    const AxisMap mapY{plan.y.destFrom, plan.y.destLen, plan.y.srcFrom - top, plan.y.srcLen};
    const std::int64_t x0 = w.left, x1 = w.right, y0 = w.top, y1 = w.bottom;
    const auto n = static_cast<std::size_t>(x1 - x0);
    auto runRows = static_cast<std::size_t>(y1 - y0);

    const RowOp op = rowOpFor(rows, rop, pattern, std::uint64_t{n} * runRows * sizeof(Pixel) >= streamFromBytes);
    const bool stretchX = mapX.destLen != mapX.srcLen;
    const bool stretchY = mapY.destLen != mapY.srcLen;

    std::vector<std::int32_t> columns;
    if (stretchX && op.readsSource) {
        columns.resize(n);
        for (std::int64_t x = x0; x < x1; ++x)
            columns[static_cast<std::size_t>(x - x0)] = static_cast<std::int32_t>(mapX(x));
    }

    // Reading and writing the same pixels would feed results back in.
    Pixmap aliasCopy;
    const Pixmap* source = &src;
    if (&src == &dest && op.readsSource) {
        aliasCopy = src;
        source = &aliasCopy;
    }

    if (!stretchY) {
        const std::int64_t shiftY = mapY.srcFrom - mapY.destFrom;
        Pixel* d = dest.row(static_cast<int>(y0)) + x0;
        const auto dStride = static_cast<std::ptrdiff_t>(dest.width());
        if (!stretchX) {
            const Pixel* s = op.readsSource ? source->row(static_cast<int>(y0 + shiftY)) + (x0 + mapX.srcFrom - mapX.destFrom)
                                            : nullptr;
            const std::ptrdiff_t sStride = op.readsSource ? source->width() : 0;
            // Rows that follow each other in both pixmaps make one long run:
            // one alignment step and one head and tail for the whole block.
            std::size_t len = n;
            if (n == static_cast<std::size_t>(dest.width()) && (!op.readsSource || sStride == dStride)) {
                len = n * runRows;
                runRows = 1;
            }
            op.fn(d, dStride, s, sStride, len, runRows, op.terms);
            return;
        }
        if (!op.readsSource) {
            op.fn(d, dStride, nullptr, 0, n, runRows, op.terms);
            return;
        }
    }

    std::vector<Pixel> gathered(stretchX && op.readsSource ? n : 0);
    std::int64_t gatheredRow = -1;
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::int64_t sy = mapY(y);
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
        op.fn(d, 0, s, 0, n, 1, op.terms);
    }
}

} // namespace

void blitRop3With(const RowTables& rows, std::size_t streamFromBytes, Pixmap& dest, Rect destRect, const Pixmap& src,
                  Rect srcRect, std::uint8_t rop, Pixel pattern) {
    blitPlanned(rows, streamFromBytes, dest, planBlit(dest.rect(), destRect, src.rect(), srcRect), src, 0, 0, rop,
                pattern);
}

#if defined(COPYMODE_ROP_AVX2)
const RowTables& avx2Table(); // detail/RopRows.cpp, built with -mavx2
#endif

const RowTables* avx2Rows() {
#if defined(COPYMODE_ROP_AVX2)
    if (__builtin_cpu_supports("avx2"))
        return &avx2Table();
#endif
    return nullptr;
}

namespace {

// Asked for, the plain loops run on any processor, so that the window's
// tests can run them as well as the faster ones. Unset or empty: the best;
// any other value is no answer.
std::optional<bool> plainRowLoopsAsked() {
    const char* v = std::getenv(kRowLoopsVariable);
    if (!v || !*v)
        return false;
    if (std::string_view(v) == "plain")
        return true;
    return std::nullopt;
}

const RowTables& chooseRows() {
    if (plainRowLoopsAsked().value_or(false))
        return baselineRows();
    const RowTables* avx2 = avx2Rows();
    return avx2 ? *avx2 : baselineRows();
}

} // namespace

const RowTables& bestRows() {
    static const RowTables& rows = chooseRows();
    return rows;
}

} // namespace rop

void checkRowLoopsVariable() {
    if (!rop::plainRowLoopsAsked())
        throw std::invalid_argument(std::string("invalid value '") + std::getenv(rop::kRowLoopsVariable) + "' of " +
                                    rop::kRowLoopsVariable + ": it takes 'plain', or nothing for the fastest loops");
}

void blitRop3(Pixmap& dest, Rect destRect, const Pixmap& src, Rect srcRect, RopCode code, Pixel pattern) {
    rop::blitRop3With(rop::bestRows(), rop::kStreamFromBytes, dest, destRect, src, srcRect, ropIndex(code), pattern);
}

void blitRop3(Pixmap& dest, Rect destRect, const PixelSource& src, Rect srcRect, RopCode code, Pixel pattern) {
    const TransferPlan plan = planBlit(dest.rect(), destRect, src.rect(), srcRect);
    if (plan.read.empty())
        return;
    const SourceArea area = src.read(plan.read);
    rop::blitPlanned(rop::bestRows(), rop::kStreamFromBytes, dest, plan, *area.pixels, area.left, area.top,
                     ropIndex(code), pattern);
}

} // namespace raster
