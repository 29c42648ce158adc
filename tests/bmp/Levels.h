#pragma once

// Channel levels as the tests expect them, written bit by bit so they share
// no arithmetic with the decoder.

#include <cstdint>

namespace bmptest {

// An n-bit level widened to 8 bits by repeating its bit pattern from the top:
// output bit 7 - i is bit n - 1 - (i mod n) of the level.
inline std::uint8_t replicated(unsigned level, unsigned bits) {
    unsigned out = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned bit = (level >> (bits - 1 - i % bits)) & 1u;
        out |= bit << (7 - i);
    }
    return static_cast<std::uint8_t>(out);
}

// The n-bit level that a picture scaled with rounding, round(v * 255 / max),
// shows as `value`.
inline unsigned levelOfRounded(unsigned value, unsigned bits) {
    const unsigned max = (1u << bits) - 1;
    return (value * max + 127) / 255;
}

} // namespace bmptest
