// Writes the small seed files in fuzz/corpus/ from the same builder the unit
// tests use: one per header kind, depth and compression, plus a few refusals.
//   fuzz_bmp_make_corpus DIR

#include "BmpBuilder.h"

#include <fstream>
#include <iostream>
#include <string>

using bmptest::BmpFile;
using bmptest::build;
using bmptest::Bytes;
using bmptest::kPal8;
using bmptest::rows;

namespace {

// The caller packs `row` itself, leftmost pixel in the high bits: 0b10110000 at 1 bit is 1, 0, 1,
// 1, 0 plus three spare bits.
BmpFile indexed(std::uint16_t bits, Bytes row) {
    BmpFile f;
    f.width = 5;
    f.height = 2;
    f.bitCount = bits;
    // Beyond 1 bit the table has eight colours, so index 9 in the pal8 seed points past its end.
    f.palette.assign(kPal8.begin(), kPal8.begin() + (bits == 1 ? 2 : 8));
    f.pixels = rows({row, row});
    return f;
}

BmpFile rle(std::uint16_t bits, Bytes data) {
    BmpFile f;
    f.width = 6;
    f.height = 3;
    f.bitCount = bits;
    // BMP compression 1 is RLE8 and 2 is RLE4.
    f.compression = bits == 8 ? 1 : 2;
    f.palette = kPal8;
    f.pixels = std::move(data);
    return f;
}

BmpFile direct(std::uint16_t bits, std::uint32_t headerSize, std::vector<std::uint32_t> masks) {
    BmpFile f;
    f.headerSize = headerSize;
    f.width = 3;
    f.height = 2;
    f.bitCount = bits;
    f.compression = masks.empty() ? 0 : 3;
    f.masks = std::move(masks);
    // 6, 9 or 12 bytes at 16, 24 or 32 bits; the fill wraps from the fifth byte on, 0x109 being
    // stored as 0x09.
    const std::size_t rowBytes = 3u * bits / 8;
    Bytes row;
    for (std::size_t i = 0; i < rowBytes; ++i)
        row.push_back(static_cast<std::uint8_t>(0x35 * (i + 1)));
    f.pixels = rows({row, row});
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_bmp_make_corpus DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    // The folder must already exist, as ofstream creates only the file.
    const auto write = [&](const std::string& name, const Bytes& b) {
        std::ofstream out(dir + "/" + name + ".bmp", std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };

    write("pal1", build(indexed(1, {0b10110000})));
    write("pal4", build(indexed(4, {0x12, 0x34, 0x50})));
    write("pal8", build(indexed(8, {1, 2, 3, 4, 9})));
    BmpFile longTable = indexed(8, {1, 2, 3, 4, 9});
    // Longer than the 256 entries an 8-bit index can reach; index 9 now finds a colour.
    longTable.palette.resize(300, 0x405060);
    write("pal8-300", build(longTable));
    BmpFile core = indexed(8, {1, 2, 3, 4, 5});
    core.headerSize = 12;
    write("pal8core", build(core));
    BmpFile os2 = indexed(4, {0x12, 0x34, 0x50});
    os2.headerSize = 64;
    write("pal4os2", build(os2));
    // Two pixels of 1, a delta to (3, 1), one pixel of 2, end of line, then literals 5, 6, 7 with
    // a pad byte to keep the length even, and end of bitmap.
    write("rle8", build(rle(8, {2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 0, 3, 5, 6, 7, 0, 0, 1})));
    // Deltas that move nothing, then a run: the data ends at the picture's bound.
    Bytes stuck;
    for (int i = 0; i < 2000; ++i)
        stuck.insert(stuck.end(), {0, 2, 0, 0});
    stuck.insert(stuck.end(), {3, 1, 0, 1});
    write("rle8-stuck", build(rle(8, stuck)));
    // After the five literals the delta moves x from 5 to 7, past the width of 6, so the last run
    // starts outside the row.
    write("rle4", build(rle(4, {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 2, 2, 0, 1, 0x77, 0, 1})));
    write("rgb16", build(direct(16, 40, {})));
    write("rgb16-565", build(direct(16, 40, {0xF800, 0x07E0, 0x001F})));
    write("rgb16-v5-444", build(direct(16, 124, {0x0F00, 0x00F0, 0x000F})));
    write("rgb24", build(direct(24, 40, {})));
    BmpFile topDown = direct(24, 108, {});
    // A negative height marks rows stored top first; the data still holds two.
    topDown.height = -2;
    write("rgb24topdown", build(topDown));
    write("rgb32", build(direct(32, 40, {})));
    write("rgb32-101010", build(direct(32, 52, {0x3FF00000, 0x000FFC00, 0x000003FF})));
    BmpFile alpha = direct(32, 40, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
    // Replaces the 3 that direct() sets whenever masks are given, since the fourth mask is for
    // alpha.
    alpha.compression = 6;
    write("rgb32-alphabitfields", build(alpha));
    Bytes shortRows = build(direct(24, 40, {}));
    shortRows.resize(shortRows.size() - 5);
    write("short-rows", shortRows);
    BmpFile bomb = direct(24, 40, {});
    // The header claims 6,000,000,000,000 pixels, more than 32 bits can count, over data for only
    // six.
    bomb.width = 3000000;
    bomb.height = 2000000;
    write("bomb", build(bomb));
    return 0;
}
