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

// Decodes a whole BMP file. Zero bytes decode to the empty image.
Pixmap decodeBmp(std::span<const std::uint8_t> bytes);

} // namespace raster
