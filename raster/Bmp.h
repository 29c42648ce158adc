#pragma once

#include "Pixmap.h"

#include <cstdint>
#include <span>
#include <stdexcept>

namespace raster {

enum class DecodeErrorKind {
    TooShort,  // fewer bytes than the file header, or than the headers require
    NotBitmap, // the type field is not "BM"
    Invalid,   // any other malformed or unsupported content
};

class DecodeError : public std::runtime_error {
public:
    DecodeError(DecodeErrorKind kind, const char* what) : std::runtime_error(what), kind_(kind) {}
    DecodeErrorKind kind() const { return kind_; }

private:
    DecodeErrorKind kind_;
};

const char* toString(DecodeErrorKind kind);

// Limits checked before anything is allocated. A side of 32768 is far beyond
// any screen and keeps every row-size product well inside 64 bits; 2^26
// pixels (256 MiB of Pixmap) admits 8192 x 8192 while a header that declares
// billions of pixels is rejected as invalid instead of becoming an allocation.
inline constexpr std::int64_t kMaxBmpDimension = 32768;
inline constexpr std::int64_t kMaxBmpPixels = std::int64_t{1} << 26;
// A colour table larger than any 8-bit index can address is a corrupt count.
inline constexpr std::uint32_t kMaxBmpPaletteEntries = 256;

// Decodes a whole BMP file. Zero bytes decode to the empty image; anything
// else either yields every pixel defined (0xFFRRGGBB) or throws DecodeError.
Pixmap decodeBmp(std::span<const std::uint8_t> bytes);

} // namespace raster
