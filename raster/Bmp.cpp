#include "Bmp.h"

namespace raster {

const char* toString(DecodeErrorKind kind) {
    switch (kind) {
    case DecodeErrorKind::TooShort: return "too short";
    case DecodeErrorKind::NotBitmap: return "not a bitmap";
    case DecodeErrorKind::Invalid: return "invalid";
    }
    return "invalid";
}

Pixmap decodeBmp(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return {};
    throw DecodeError(DecodeErrorKind::Invalid, "decoder not written yet");
}

} // namespace raster
