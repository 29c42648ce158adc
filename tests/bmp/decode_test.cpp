// Inline fixtures for the variants and faults the conformance files leave out.

#include "BmpBuilder.h"
#include "Levels.h"

#include "raster/Bmp.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bmptest::BmpFile;
using bmptest::build;
using bmptest::Bytes;
using bmptest::replicated;
using bmptest::rows;
using raster::DecodeErrorKind;
using raster::Pixel;
using raster::Pixmap;
using raster::rgb;

// Top row first, as the picture is seen.
std::vector<Pixel> pixelsOf(const Pixmap& p) {
    std::vector<Pixel> out;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            out.push_back(p.pixel(x, y));
    return out;
}

Pixmap decode(const Bytes& b) { return raster::decodeBmp(b); }

Bytes cut(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// Rewrites the pixel offset field without moving anything.
Bytes withOffset(Bytes b, std::uint32_t offset) {
    for (std::size_t i = 0; i < 4; ++i)
        b[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    return b;
}

using bmptest::kPal8;
Pixel pal(int i) { return raster::kAlphaMask | kPal8[static_cast<std::size_t>(i)]; }

BmpFile rgb24(int w, int h) {
    BmpFile f;
    f.width = w;
    f.height = h;
    f.bitCount = 24;
    std::vector<Bytes> rs(static_cast<std::size_t>(h), Bytes(static_cast<std::size_t>(w) * 3, 0x40));
    f.pixels = rows(rs);
    return f;
}

BmpFile rle8(int w, int h, Bytes data) {
    BmpFile f;
    f.width = w;
    f.height = h;
    f.bitCount = 8;
    f.compression = 1;
    f.palette = kPal8;
    f.pixels = std::move(data);
    return f;
}

// ---------------------------------------------------------------------------
// Refusals: each fixture is a good file with one thing broken.

struct ErrorCase {
    std::string name;
    Bytes bytes;
    DecodeErrorKind kind;
};

std::vector<ErrorCase> errorCases() {
    std::vector<ErrorCase> cs;
    const auto add = [&](std::string name, BmpFile f, DecodeErrorKind kind) {
        cs.push_back({std::move(name), build(f), kind});
    };
    const Bytes good = build(rgb24(3, 3));

    cs.push_back({"ThirteenBytes", cut(good, 13), DecodeErrorKind::TooShort});
    cs.push_back({"ThirteenBytesNotBM", Bytes(13, 'X'), DecodeErrorKind::TooShort});
    cs.push_back({"FileHeaderOnly", cut(good, 14), DecodeErrorKind::TooShort});
    cs.push_back({"InfoHeaderCut", cut(good, 14 + 30), DecodeErrorKind::TooShort});
    cs.push_back({"LastRowCut", cut(good, good.size() - 4), DecodeErrorKind::TooShort});
    cs.push_back({"RowMissing", cut(good, good.size() - 12), DecodeErrorKind::TooShort});

    BmpFile f = rgb24(3, 3);
    f.type[1] = 'X';
    add("TypeBX", f, DecodeErrorKind::NotBitmap);
    f.type[0] = 'b';
    f.type[1] = 'm';
    add("TypeLowerCase", f, DecodeErrorKind::NotBitmap);

    for (std::uint32_t size : {0u, 20u, 41u, 66u, 0xFFFFFFFFu}) {
        f = rgb24(3, 3);
        f.headerSize = size;
        add("HeaderSize" + std::to_string(size), f, DecodeErrorKind::Invalid);
    }
    for (const std::uint16_t planes : {std::uint16_t{0}, std::uint16_t{2}}) {
        f = rgb24(3, 3);
        f.planes = planes;
        add("Planes" + std::to_string(planes), f, DecodeErrorKind::Invalid);
    }
    // 2 and 64 bits are real formats this reader lacks; 0 and 7 are no format at all.
    for (auto [bits, kind] : {std::pair{0, DecodeErrorKind::Invalid}, {2, DecodeErrorKind::Unsupported},
                              {7, DecodeErrorKind::Invalid}, {64, DecodeErrorKind::Unsupported}}) {
        f = rgb24(3, 3);
        f.bitCount = static_cast<std::uint16_t>(bits);
        add("BitCount" + std::to_string(bits), f, kind);
    }
    // Embedded JPEG and PNG, the CMYK kinds; 7 and 10 are no compression at all.
    for (auto [c, kind] : {std::pair{4u, DecodeErrorKind::Unsupported}, {5u, DecodeErrorKind::Unsupported},
                           {7u, DecodeErrorKind::Invalid}, {10u, DecodeErrorKind::Invalid},
                           {11u, DecodeErrorKind::Unsupported}, {13u, DecodeErrorKind::Unsupported}}) {
        f = rgb24(3, 3);
        f.compression = c;
        add("Compression" + std::to_string(c), f, kind);
    }
    f = rle8(2, 2, {0, 1});
    f.bitCount = 4;
    add("Rle8At4Bits", f, DecodeErrorKind::Invalid);
    f = rle8(2, 2, {0, 1});
    f.compression = 2;
    add("Rle4At8Bits", f, DecodeErrorKind::Invalid);
    for (std::uint32_t c : {3u, 6u}) {
        f = rgb24(3, 3);
        f.compression = c;
        f.masks = {0xFF0000, 0xFF00, 0xFF, 0};
        add("BitfieldsAt24Bits" + std::to_string(c), f, DecodeErrorKind::Invalid);
    }

    for (auto [name, w, h] : {std::tuple{"WidthZero", 0, 3}, {"HeightZero", 3, 0}, {"WidthNegative", -3, 3},
                              {"HeightMinInt", 3, INT_MIN}, {"DimensionBomb", 3000000, 2000000},
                              {"WiderThanLimit", 32769, 1}, {"MorePixelsThanLimit", 8193, 8192}}) {
        f = rgb24(3, 3); // the few real rows must not matter: sizes are checked first
        f.width = w;
        f.height = h;
        add(name, f, DecodeErrorKind::Invalid);
    }
    add("RleBombUnderLimitPerSide", rle8(32768, 32768, {0, 1}), DecodeErrorKind::Invalid);

    f = rle8(2, 2, {0, 1});
    f.height = -2;
    add("TopDownRle8", f, DecodeErrorKind::Invalid);
    f.bitCount = 4;
    f.compression = 2;
    add("TopDownRle4", f, DecodeErrorKind::Invalid);
    const Bytes rle = build(rle8(2, 2, {0, 1}));
    cs.push_back({"RleOffsetAtEnd", withOffset(rle, static_cast<std::uint32_t>(rle.size())), DecodeErrorKind::TooShort});
    cs.push_back({"PixelOffsetPastEnd", withOffset(good, 5000), DecodeErrorKind::TooShort});
    cs.push_back({"PixelOffsetLeavesRowsShort", withOffset(good, 14 + 40 + 4), DecodeErrorKind::TooShort});

    f = rle8(2, 2, {0, 1});
    f.compression = 0;
    f.palette.assign(256, 0x123456);
    f.pixels = rows({{1, 2}, {3, 4}});
    cs.push_back({"PaletteCut", cut(build(f), 14 + 40 + 100), DecodeErrorKind::TooShort});
    f.palette.assign(300, 0x123456);
    f.pixelOffset = 0; // so the pixels follow all 300 entries, which the file lacks
    cs.push_back({"LongPaletteCut", cut(build(f), 14 + 40 + 290 * 4), DecodeErrorKind::TooShort});

    BmpFile bf;
    bf.bitCount = 16;
    bf.compression = 3;
    bf.masks = {0xF800, 0x07E0, 0x001F};
    bf.pixels = rows({{0, 0}});
    cs.push_back({"MasksCut", cut(build(bf), 14 + 40 + 4), DecodeErrorKind::TooShort});
    bf.masks = {0xF0F0, 0x0700, 0x000F};
    add("MaskNotContiguous", bf, DecodeErrorKind::Invalid);
    bf.masks = {0x1F0000, 0x07E0, 0x001F};
    add("MaskPastSixteenBits", bf, DecodeErrorKind::Invalid);

    f = rgb24(2, 2);
    f.headerSize = 12;
    f.bitCount = 16;
    add("CoreHeader16Bits", f, DecodeErrorKind::Invalid);
    f = rgb24(2, 2);
    f.headerSize = 64;
    f.compression = 3; // Huffman in this header kind
    add("Os2Huffman", f, DecodeErrorKind::Unsupported);
    return cs;
}

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<ErrorCase> {};

// The row decoder refuses at construction, before any row is asked for.
TEST_P(Refused, WithItsKind) {
    const ErrorCase& c = GetParam();
    try {
        const raster::BmpDecoder d(c.bytes);
        FAIL() << "accepted as " << d.width() << "x" << d.height();
    } catch (const raster::DecodeError& e) {
        EXPECT_EQ(e.kind(), c.kind) << raster::toString(e.kind()) << ": " << e.what();
        EXPECT_NE(std::string(e.what()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Refused, testing::ValuesIn(errorCases()),
                         [](const testing::TestParamInfo<ErrorCase>& i) { return i.param.name; });

// The largest sizes accepted, checked without decoding: one more pixel or
// one more column is refused (the Refused cases above).
TEST(Decode, SizesAtTheLimitsAreAccepted) {
    for (auto [w, h] : {std::pair{8192, 8192}, {32768, 2048}, {2048, 32768}, {32768, 1}}) {
        const raster::BmpDecoder d(build(rle8(w, h, {0, 1})));
        EXPECT_EQ(d.width(), w);
        EXPECT_EQ(d.height(), h);
    }
}

// Zero bytes are the empty image, to the decoder of rows as to the whole decode.
TEST(Decode, ZeroBytesIsTheEmptyImage) {
    EXPECT_TRUE(decode({}).empty());
    const raster::BmpDecoder d({});
    EXPECT_EQ(d.width(), 0);
    EXPECT_EQ(d.height(), 0);
    Pixmap none;
    d.decodeRows(none, 0, 1);
    EXPECT_TRUE(none.empty());
}

// ---------------------------------------------------------------------------
// Direct colour.

// Random stored bytes, bottom row first, against the pixels read straight
// off them: blue, green, red, then the row's padding.
void expectRgb24Rows(int w, int h, std::mt19937& rng) {
    std::vector<Bytes> stored(static_cast<std::size_t>(h));
    for (Bytes& r : stored)
        for (int i = 0; i < 3 * w; ++i)
            r.push_back(static_cast<std::uint8_t>(rng()));
    BmpFile f;
    f.width = w;
    f.height = h;
    f.pixels = rows(stored);
    const Pixmap p = decode(build(f));
    ASSERT_EQ(p.width(), w);
    ASSERT_EQ(p.height(), h);
    for (int y = 0; y < h; ++y) {
        const Bytes& r = stored[static_cast<std::size_t>(h - 1 - y)];
        for (int x = 0; x < w; ++x) {
            const auto i = static_cast<std::size_t>(3 * x);
            ASSERT_EQ(p.pixel(x, y), rgb(r[i + 2], r[i + 1], r[i])) << w << "x" << h << " at " << x << "," << y;
        }
    }
}

TEST(Decode, Rgb24EveryWidthAndPadding) {
    std::mt19937 rng(7);
    for (int w = 1; w <= 9; ++w)
        for (int h = 1; h <= 3; ++h)
            expectRgb24Rows(w, h, rng);
}

TEST(Decode, Rgb24PictureInALargeBuffer) {
    // Past the size at which pixel buffers come from large pages.
    std::mt19937 rng(11);
    expectRgb24Rows(1500, 1000, rng);
}

Bytes le16(std::initializer_list<std::uint32_t> vs) {
    Bytes b;
    for (auto v : vs)
        bmptest::put16(b, v);
    return b;
}

// ---------------------------------------------------------------------------
// Files and the pixels they hold, each case one variant or one rule. The
// destination starts with alpha 0, which no decoded pixel has, so a pixel
// the decoder leaves alone shows.

struct PixelCase {
    std::string name;
    Bytes bytes;
    std::vector<Pixel> want; // top row first
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

std::vector<PixelCase> pixelCases() {
    using raster::kBlack;
    using raster::kWhite;
    std::vector<PixelCase> cs;
    const auto add = [&](std::string name, const BmpFile& f, std::vector<Pixel> want) {
        cs.push_back({std::move(name), build(f), std::move(want)});
    };
    const auto px32 = [](std::initializer_list<std::uint32_t> vs) {
        Bytes b;
        for (auto v : vs)
            bmptest::put32(b, v);
        return b;
    };

    // Direct colour.
    const Bytes twoRows = rows({{0x03, 0x02, 0x01}, {0x06, 0x05, 0x04}});
    add("TopDownRowsComeFirst", {.width = 1, .height = -2, .pixels = twoRows}, {rgb(1, 2, 3), rgb(4, 5, 6)});
    add("BottomUpRowsComeLast", {.width = 1, .height = 2, .pixels = twoRows}, {rgb(4, 5, 6), rgb(1, 2, 3)});
    Bytes noPadding = build(rgb24(1, 2));
    noPadding.pop_back(); // the padding byte of the last (top) row
    cs.push_back({"LastRowMayOmitItsPadding", noPadding, {rgb(0x40, 0x40, 0x40), rgb(0x40, 0x40, 0x40)}});
    add("Rgb32DropsAlpha",
        {.width = 3, .bitCount = 32, .pixels = {0x03, 0x02, 0x01, 0x00, 0x06, 0x05, 0x04, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {rgb(1, 2, 3), rgb(4, 5, 6), kWhite});
    // Five-bit levels widen by repeating their bits: level 3 is 0x18, level 16 is 0x84.
    add("Default16BitIs555WithReplicatedBits",
        {.width = 7, .bitCount = 16, .pixels = rows({le16({0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x0C63, 0x4210, 0x8000})})},
        {kWhite, rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(0x18, 0x18, 0x18), rgb(0x84, 0x84, 0x84), kBlack});
    add("Bitfields565",
        {.width = 4, .bitCount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
         .pixels = rows({le16({0xFFFF, 0x07E0, 0x0020, 0x8010})})},
        {kWhite, rgb(0, 255, 0), rgb(0, 0x04, 0), rgb(0x84, 0, 0x84)});
    // Red in the low 4 bits, green 3 bits above it, blue the top 9 bits.
    add("Bitfields16UnusualWidthsAndPositions",
        {.width = 2, .bitCount = 16, .compression = 3, .masks = {0x000F, 0x0070, 0xFF80},
         .pixels = rows({le16({(0b101010101u << 7) | (0b011u << 4) | 0b0101u, 0xFFFF})})},
        {rgb(0x55, 0b01101101, 0b10101010), kWhite});
    // 10 bits each, of which the top 8 count; then only bits outside every mask.
    add("Bitfields32WideChannels",
        {.width = 2, .bitCount = 32, .compression = 3, .masks = {0x3FF00000, 0x000FFC00, 0x000003FF},
         .pixels = px32({(0x3FFu << 20) | (0x200u << 10) | 0x0FFu, 0xC0000000u})},
        {rgb(255, 0x80, 0x3F), kBlack});
    add("Bitfields32NoGreen",
        {.width = 2, .bitCount = 32, .compression = 3, .masks = {0xFF000000, 0, 0x000000FF},
         .pixels = px32({0x12FFFF34, 0})},
        {rgb(0x12, 0, 0x34), kBlack});
    // The same 565 picture in every header kind that carries masks: after a
    // 40-byte header and inside the larger ones.
    for (std::uint32_t size : {40u, 52u, 56u, 108u, 124u})
        add("BitfieldMasksInHeader" + std::to_string(size),
            {.headerSize = size, .width = 2, .bitCount = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
             .pixels = rows({le16({0xF800, 0x001F})})},
            {rgb(255, 0, 0), rgb(0, 0, 255)});
    // Compression 6 is bit fields plus an alpha mask, which an opaque picture
    // ignores: after a 40-byte header four masks follow, in larger headers
    // they are fields of the header. An offset into the headers puts the
    // pixels right after the alpha mask.
    for (std::uint32_t size : {40u, 56u, 108u, 124u})
        for (std::uint32_t offset : {0u, 14u + size + (size == 40 ? 16u : 0u)}) {
            BmpFile f{.headerSize = size, .width = 2, .bitCount = 32, .compression = 6,
                      .masks = {0x0000FF00, 0x00FF0000, 0xFF000000}, .pixelOffset = offset,
                      .pixels = px32({0x563412FFu, 0x00000080u})}; // the second: alpha only
            if (size == 40)
                f.masks.push_back(0x000000FF);
            add("AlphaBitfieldsInHeader" + std::to_string(size) + (offset ? "" : "OffsetZero"), f,
                {rgb(0x12, 0x34, 0x56), kBlack});
        }
    add("HeaderMasksIgnoredWithoutBitfields",
        {.headerSize = 124, .width = 1, .bitCount = 16, .masks = {0xF800, 0x07E0, 0x001F}, .pixels = rows({le16({0x7C00})})},
        {rgb(255, 0, 0)}); // 555: all of red

    // Palettes.
    const Pixel r = rgb(255, 0, 0), b = rgb(0, 0, 255);
    add("OneBitRowsCrossByteBoundaries",
        {.width = 10, .bitCount = 1, .palette = {0xFF0000, 0x0000FF}, .pixels = rows({{0b10110000, 0b01000000}})},
        {b, r, b, b, r, r, r, r, r, b});
    add("FourBitHighNibbleFirst", {.width = 3, .bitCount = 4, .palette = kPal8, .pixels = rows({{0x12, 0x30}})},
        {pal(1), pal(2), pal(3)});
    add("IndexPastShortPaletteIsBlack",
        {.width = 4, .bitCount = 8, .palette = {0x102030, 0x405060}, .pixels = rows({{0, 1, 2, 255}})},
        {rgb(0x10, 0x20, 0x30), rgb(0x40, 0x50, 0x60), kBlack, kBlack});
    // Some writers store more than 256 entries: the first 256 count, the
    // pixels start at the header's offset after the rest.
    std::vector<std::uint32_t> longTable;
    for (std::uint32_t i = 0; i < 300; ++i)
        longTable.push_back(i < 256 ? i * 0x010101u : 0xABCDEFu);
    add("ColourTableLongerThan256At8Bits",
        {.width = 2, .bitCount = 8, .palette = longTable, .pixels = rows({{7, 255}})}, {rgb(7, 7, 7), kWhite});
    add("ColourTableLongerThan256At24Bits",
        {.width = 2, .bitCount = 24, .palette = longTable, .pixels = rows({{1, 2, 3, 4, 5, 6}})},
        {rgb(3, 2, 1), rgb(6, 5, 4)});
    add("CoreHeaderHasThreeBytePaletteEntries",
        {.headerSize = 12, .width = 3, .height = 2, .bitCount = 8, .palette = kPal8, .pixels = rows({{1, 2, 3}, {4, 5, 6}})},
        {pal(4), pal(5), pal(6), pal(1), pal(2), pal(3)});
    add("CoreHeader24Bits",
        {.headerSize = 12, .width = 3, .height = 2, .pixels = rows({{3, 2, 1, 6, 5, 4, 9, 8, 7}, Bytes(9, 0)})},
        {kBlack, kBlack, kBlack, rgb(1, 2, 3), rgb(4, 5, 6), rgb(7, 8, 9)});
    // The short header has no colour count: the offset bounds the table.
    for (std::uint32_t size : {16u, 64u})
        add("Os2Header" + std::to_string(size),
            {.headerSize = size, .width = 2, .bitCount = 8, .palette = kPal8, .pixels = rows({{7, 1}})},
            {pal(7), pal(1)});

    // Where the pixels start.
    add("PixelOffsetPastThePaletteIsHonoured",
        {.width = 2, .bitCount = 8, .palette = kPal8, .pixelOffset = 14 + 40 + 8 * 4 + 6, // six filler bytes
         .pixels = rows({{3, 4}})},
        {pal(3), pal(4)});
    // Room for two entries; the pixel bytes overlap entry 2 onwards.
    Bytes overlap = build({.width = 3, .bitCount = 8, .palette = kPal8, .pixelOffset = 14 + 40 + 2 * 4});
    overlap.resize(14 + 40 + 8);
    overlap.insert(overlap.end(), {1, 0, 5, 0});
    cs.push_back({"PixelOffsetInsideThePaletteShortensIt", overlap, {pal(1), pal(0), kBlack}});
    for (std::uint32_t offset : {0u, 14u, 30u})
        add("PixelOffset" + std::to_string(offset) + "IntoTheHeadersMeansPixelsFollowThePalette",
            {.width = 2, .bitCount = 8, .palette = kPal8, .pixelOffset = offset, .pixels = rows({{6, 2}})},
            {pal(6), pal(2)});

    // Run-length encoding. Commands run from the bottom row up.
    add("Rle8RunsAbsoluteDeltaAndGaps",
        rle8(4, 3,
             {
                 2, 1,             // bottom row: two of 1
                 0, 2, 1, 1,       // delta: one right, one up -> (3, row 1)
                 1, 2,             // one of 2
                 0, 0,             // end of line
                 0, 3, 5, 6, 7, 0, // top row: absolute 5 6 7, padded to an even length
                 0, 1,             // end of bitmap
                 1, 4,             // after the end: ignored
             }),
        {pal(5), pal(6), pal(7), pal(0),   // top
         pal(0), pal(0), pal(0), pal(2),   // middle
         pal(1), pal(1), pal(0), pal(0)}); // bottom
    BmpFile nibbles = rle8(6, 2,
                           {
                               5, 0x12,                   // bottom row: 1 2 1 2 1
                               0, 0,                      // end of line
                               0, 5, 0x34, 0x56, 0x70, 0, // absolute 3 4 5 6 7, three bytes padded to four
                               0, 1,                      // end of bitmap
                           });
    nibbles.bitCount = 4;
    nibbles.compression = 2;
    add("Rle4NibblesAlternate", nibbles,
        {pal(3), pal(4), pal(5), pal(6), pal(7), pal(0), pal(1), pal(2), pal(1), pal(2), pal(1), pal(0)});
    // The second-generation core header's RLE is the info header's.
    BmpFile os2Nibbles = nibbles;
    os2Nibbles.headerSize = 64;
    add("Os2Header64Rle4", os2Nibbles,
        {pal(3), pal(4), pal(5), pal(6), pal(7), pal(0), pal(1), pal(2), pal(1), pal(2), pal(1), pal(0)});
    BmpFile os2Runs = rle8(3, 1, {2, 5, 1, 6, 0, 1});
    os2Runs.headerSize = 64;
    add("Os2Header64Rle8", os2Runs, {pal(5), pal(5), pal(6)});
    add("RleRunsStopAtTheRightEdge",
        rle8(3, 2,
             {
                 5, 1,             // five of 1 into a row of three: clipped, no wrap
                 0, 4, 2, 2, 2, 2, // absolute run of four, also clipped
                 0, 0,
                 2, 3, // top row
                 0, 1,
             }),
        {pal(3), pal(3), pal(0), pal(1), pal(1), pal(1)});
    const Pixel o = pal(0), a = pal(1);
    for (const auto& [name, data, want] : std::initializer_list<std::tuple<const char*, Bytes, std::vector<Pixel>>>{
             {"RleDataEndingEarly", {1, 1}, {o, o, a, o}},
             {"RleDataEndingInALoneByte", {1, 1, 0}, {o, o, a, o}},
             {"RleDeltaMissingItsSecondByte", {1, 1, 0, 2, 1}, {o, o, a, o}},
             {"RleAbsoluteRunCutShortKeepsWhatIsThere", {0, 5, 1, 1}, {o, o, a, a}},
             {"RleLinesEndingPastTheTop", {0, 0, 0, 0, 0, 0}, {o, o, o, o}},
             {"RleEndOfBitmapIgnoresWhatFollows", {1, 1, 0, 1, 2, 1}, {o, o, a, o}},
         })
        add(name, rle8(2, 2, data), want);
    // Deltas of (0, 0) move nothing: data past the most any encoding of the
    // picture needs ends there, and a run after it is never reached.
    // The most a 2 x 2 picture's data can need: per row, a delta of one
    // column for each pixel (4 bytes each), a delta of one row (4) and an
    // absolute run of 255 clipped at the edge (2 + 255 + 1 padding); then
    // the end of the bitmap (2): 2 * (8 + 4 + 258) + 2.
    constexpr std::uint64_t bound = 542;
    for (const auto& [name, deltas, want] : std::initializer_list<std::tuple<const char*, std::uint64_t, std::vector<Pixel>>>{
             {"RleDeltasThatMoveNothingThenARunInsideTheBound", (bound - 2) / 4, {o, o, a, o}},
             {"RleDeltasThatMoveNothingPastTheBound", bound / 4 + 1, {o, o, o, o}},
         }) {
        Bytes data;
        for (std::uint64_t i = 0; i < deltas; ++i)
            data.insert(data.end(), {0, 2, 0, 0});
        data.insert(data.end(), {1, 1});
        add(name, rle8(2, 2, data), want);
    }
    BmpFile shortPalette = rle8(2, 1, {1, 2, 1, 9, 0, 1});
    shortPalette.palette.resize(3);
    add("RleIndexPastPaletteIsBlack", shortPalette, {pal(2), kBlack});
    return cs;
}

class Decodes : public testing::TestWithParam<PixelCase> {};

TEST_P(Decodes, ToItsPixels) {
    const PixelCase& c = GetParam();
    const raster::BmpDecoder d(c.bytes);
    Pixmap got(d.width(), d.height(), 0);
    d.decodeRows(got, 0, d.height());
    EXPECT_EQ(pixelsOf(got), c.want);
    EXPECT_EQ(decode(c.bytes), got) << "the whole-file decode differs";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Decodes, testing::ValuesIn(pixelCases()),
                         [](const testing::TestParamInfo<PixelCase>& i) { return i.param.name; });

// Every level of every channel widens by repeating its bits: 5-6-5, and
// narrow channels at unusual places with red across the byte boundary.
TEST(Decode, Bitfields16EveryLevel) {
    using Masks = std::array<std::uint32_t, 3>;
    for (const Masks& masks : {Masks{0xF800, 0x07E0, 0x001F}, Masks{0x0F80, 0x007C, 0x0003}}) {
        // Green counts down, so no two channels share their level pattern.
        const auto level = [&](std::size_t c, unsigned v) {
            const unsigned max = (1u << std::popcount(masks[c])) - 1;
            return (c == 1 ? max - (v & max) : v) & max;
        };
        BmpFile f;
        f.width = 64;
        f.bitCount = 16;
        f.compression = 3;
        f.masks.assign(masks.begin(), masks.end());
        Bytes row;
        for (unsigned v = 0; v < 64; ++v) {
            std::uint32_t px = 0;
            for (std::size_t c = 0; c < 3; ++c)
                px |= level(c, v) << std::countr_zero(masks[c]);
            bmptest::put16(row, px);
        }
        f.pixels = rows({row});
        const Pixmap p = decode(build(f));
        for (unsigned v = 0; v < 64; ++v) {
            const auto widened = [&](std::size_t c) {
                return replicated(level(c, v), static_cast<unsigned>(std::popcount(masks[c])));
            };
            EXPECT_EQ(p.pixel(static_cast<int>(v), 0), rgb(widened(0), widened(1), widened(2)))
                << std::hex << "masks " << masks[0] << " " << masks[1] << " " << masks[2] << std::dec << ", level "
                << v;
        }
    }
}

// Rows wide enough for runs and absolute runs to be written as spans and
// blocks that reach past their end: what is written too far must not survive.
TEST(Decode, RleRunsInWideRowsEndWhereTheyEnd) {
    constexpr int w = 48;
    struct Case {
        const char* name;
        std::uint16_t bits;
        Bytes data;
        std::vector<int> bottom; // leading palette indices of the bottom row; the rest, and the top row, are entry 0
    };
    const Case cases[] = {
        {"Rle8", 8, {3, 1, 0, 5, 2, 3, 4, 5, 6, 0, 2, 7, 0, 0, 0, 1}, {1, 1, 1, 2, 3, 4, 5, 6, 7, 7}},
        {"Rle4", 4, {5, 0x12, 0, 7, 0x34, 0x56, 0x71, 0x20, 0, 0, 0, 1}, {1, 2, 1, 2, 1, 3, 4, 5, 6, 7, 1, 2}},
        {"Rle8LongRunThenShort", 8, {40, 3, 2, 4, 0, 0, 0, 1},
         {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
          3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4}},
        {"Rle8DeltaThenClippedRun", 8, {0, 2, 46, 0, 4, 3, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3}},
        {"Rle4AbsoluteAtTheEdge", 4, {0, 2, 43, 0, 0, 6, 0x12, 0x34, 0x56, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5}},
        {"Rle8AbsoluteThenEnd", 8, {0, 3, 5, 6, 7, 0}, {5, 6, 7}}, // the data ends without an end code
    };
    for (const Case& c : cases) {
        BmpFile f = rle8(w, 2, c.data);
        f.bitCount = c.bits;
        f.compression = c.bits == 8 ? 1 : 2;
        std::vector<Pixel> want(w, pal(0));
        for (int i : c.bottom)
            want.push_back(pal(i));
        want.resize(2 * w, pal(0));
        EXPECT_EQ(pixelsOf(decode(build(f))), want) << c.name;
    }
}

TEST(Decode, LargestCommonSizeDecodes) {
    const Pixmap p = decode(build(rle8(4096, 4096, {0, 1})));
    ASSERT_EQ(p.width(), 4096);
    ASSERT_EQ(p.height(), 4096);
    EXPECT_EQ(p.pixel(4095, 4095), pal(0));
}

// ---------------------------------------------------------------------------
// Decoding some rows: each row exactly as the whole decode has it.

struct RowCase {
    std::string name;
    Bytes bytes;
};

std::vector<RowCase> rowCases() {
    std::vector<RowCase> cs;
    std::mt19937 rng(5);
    const auto randomRows = [&](int h, std::size_t rowBytes) {
        std::vector<Bytes> rs(static_cast<std::size_t>(h));
        for (Bytes& r : rs)
            for (std::size_t i = 0; i < rowBytes; ++i)
                r.push_back(static_cast<std::uint8_t>(rng()));
        return rows(rs);
    };
    constexpr int w = 13, h = 7;
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        BmpFile f;
        f.width = w;
        f.height = h;
        f.bitCount = static_cast<std::uint16_t>(bits);
        if (bits <= 8)
            f.palette.assign(kPal8.begin(), kPal8.begin() + (bits == 1 ? 2 : 8));
        f.pixels = randomRows(h, (static_cast<std::size_t>(w * bits) + 7) / 8);
        cs.push_back({"Bits" + std::to_string(bits), build(f)});
        f.height = -h;
        cs.push_back({"Bits" + std::to_string(bits) + "TopDown", build(f)});
    }
    BmpFile f;
    f.width = w;
    f.height = h;
    f.bitCount = 32;
    f.compression = 3;
    f.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
    f.pixels = randomRows(h, 4 * w);
    cs.push_back({"Bitfields32", build(f)});
    // Runs, a delta across rows, an end of line and an early end leave gaps.
    cs.push_back({"Rle8", build(rle8(w, h, {3, 1, 0, 2, 4, 2, 2, 5, 0, 0, 0, 3, 6, 7, 1, 0, 0, 1}))});
    BmpFile r4 = rle8(w, h, {5, 0x12, 0, 2, 1, 3, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 4, 0x77});
    r4.bitCount = 4;
    r4.compression = 2;
    cs.push_back({"Rle4", build(r4)});
    return cs;
}

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class DecodeRows : public testing::TestWithParam<RowCase> {};

// Rows outside the range keep what the destination held; for RLE the whole
// picture is written whatever the range.
TEST_P(DecodeRows, MatchTheWholeDecode) {
    const RowCase& c = GetParam();
    const Pixmap whole = decode(c.bytes);
    const raster::BmpDecoder d(c.bytes);
    ASSERT_EQ(d.width(), whole.width());
    ASSERT_EQ(d.height(), whole.height());
    constexpr Pixel kUnwritten = 0x00ABCDEF; // no decoded pixel has alpha 0
    for (auto [top, bottom] : {std::pair{0, 7}, {0, 1}, {6, 7}, {2, 5}, {3, 3}, {-4, 2}, {5, 40}}) {
        Pixmap got(d.width(), d.height(), kUnwritten);
        d.decodeRows(got, top, bottom);
        for (int y = 0; y < got.height(); ++y) {
            const bool inRange = !d.rowsIndependent() || (y >= top && y < bottom);
            for (int x = 0; x < got.width(); ++x)
                ASSERT_EQ(got.pixel(x, y), inRange ? whole.pixel(x, y) : kUnwritten)
                    << "rows [" << top << ", " << bottom << ") at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeRows, testing::ValuesIn(rowCases()),
                         [](const testing::TestParamInfo<RowCase>& i) { return i.param.name; });

// Rows are written through raw pointers: any other size is refused before one is.
TEST(DecodeRows, DestinationOfAnotherSizeIsRefused) {
    for (const Bytes& file : {build(rgb24(3, 2)), build(rle8(3, 2, {0, 1}))}) {
        const raster::BmpDecoder d(file);
        for (auto [w, h] : {std::pair{3, 1}, {2, 2}, {4, 2}, {0, 0}}) {
            Pixmap small(w, h, 0);
            EXPECT_THROW(d.decodeRows(small, 0, 2), std::invalid_argument) << w << "x" << h;
            EXPECT_EQ(small, Pixmap(w, h, 0));
        }
    }
}

} // namespace
