#pragma once

// Writes small BMP files field by field, so a fixture states exactly the
// header values it is about (designated initializers name them); everything
// left alone gets a consistent value.

#include "raster/LittleEndian.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace bmptest {

using Bytes = std::vector<std::uint8_t>;
using raster::le::put16;
using raster::le::put32;

// An 8-entry palette whose entry 0 is not black, so "entry 0" and "black"
// are told apart.
inline const std::vector<std::uint32_t> kPal8 = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF,
                                                 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080};

struct BmpFile {
    char type[2] = {'B', 'M'};
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::optional<std::uint32_t> colorsUsed{}; // default: the palette's length
    // Written after a 40-byte header, or into the mask fields of a larger one.
    std::vector<std::uint32_t> masks{};
    std::vector<std::uint32_t> palette{}; // 0xRRGGBB, 3 bytes each for a 12-byte header
    std::optional<std::uint32_t> pixelOffset{}; // default: right after the palette
    Bytes pixels{};
};

inline Bytes build(const BmpFile& f) {
    Bytes header;
    put32(header, f.headerSize);
    if (f.headerSize == 12) {
        put16(header, static_cast<std::uint32_t>(f.width));
        put16(header, static_cast<std::uint32_t>(f.height));
        put16(header, f.planes);
        put16(header, f.bitCount);
    } else {
        put32(header, static_cast<std::uint32_t>(f.width));
        put32(header, static_cast<std::uint32_t>(f.height));
        put16(header, f.planes);
        put16(header, f.bitCount);
        if (f.headerSize >= 40) {
            put32(header, f.compression);
            put32(header, static_cast<std::uint32_t>(f.pixels.size()));
            put32(header, 2835);
            put32(header, 2835);
            put32(header, f.colorsUsed.value_or(static_cast<std::uint32_t>(f.palette.size())));
            put32(header, 0);
        }
        if (f.headerSize >= 52 && f.headerSize != 64)
            for (std::size_t i = 0; i < 3; ++i)
                put32(header, i < f.masks.size() ? f.masks[i] : 0);
        // Pad up to the declared size; absurd sizes are written as declared only.
        while (header.size() < f.headerSize && header.size() < 256)
            header.push_back(0);
    }
    if (f.headerSize == 40)
        for (std::uint32_t m : f.masks)
            put32(header, m);
    for (std::uint32_t c : f.palette) {
        header.push_back(static_cast<std::uint8_t>(c));
        header.push_back(static_cast<std::uint8_t>(c >> 8));
        header.push_back(static_cast<std::uint8_t>(c >> 16));
        if (f.headerSize != 12)
            header.push_back(0);
    }

    const auto natural = static_cast<std::uint32_t>(14 + header.size());
    const std::uint32_t offset = f.pixelOffset.value_or(natural);
    Bytes out;
    out.push_back(static_cast<std::uint8_t>(f.type[0]));
    out.push_back(static_cast<std::uint8_t>(f.type[1]));
    put32(out, static_cast<std::uint32_t>(14 + header.size() + f.pixels.size()));
    put32(out, 0);
    put32(out, offset);
    out.insert(out.end(), header.begin(), header.end());
    // An offset past the headers leaves a gap of filler bytes.
    while (out.size() < offset)
        out.push_back(0xEE);
    out.insert(out.end(), f.pixels.begin(), f.pixels.end());
    return out;
}

// Concatenates rows, padding each to a multiple of four bytes.
inline Bytes rows(const std::vector<Bytes>& rs) {
    Bytes out;
    for (const Bytes& r : rs) {
        out.insert(out.end(), r.begin(), r.end());
        while (out.size() % 4 != 0)
            out.push_back(0);
    }
    return out;
}

} // namespace bmptest
