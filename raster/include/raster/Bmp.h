#pragma once

#include "raster/Pixmap.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace raster {

enum class DecodeErrorKind {
    TooShort,    // fewer bytes than the file header, or than the headers or pixels require
    NotBitmap,   // the type field is not "BM"
    Invalid,     // malformed: values no writer may produce
    Unsupported, // well formed, but a feature this reader lacks (embedded JPEG or PNG, CMYK, 2 or 64 bits)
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
// No byte past this many can change a decode that succeeds: the pixel offset
// is a 32-bit field, and the rows of the largest picture follow it at 32 bits
// per pixel (RLE data that long has filled every row). A reader of a file
// whose size is unknown may stop here.
inline constexpr std::uint64_t kMaxBmpFileBytes = (std::uint64_t{1} << 32) + 4 * std::uint64_t{kMaxBmpPixels};

// A BMP file checked once, decoded as often and as partly as needed: a
// caller that shows only part of a large picture decodes only those rows.
class BmpDecoder {
public:
    // Parses and checks everything that can fail, including a file too short
    // for its rows; `bytes` must outlive the decoder and stay unchanged.
    explicit BmpDecoder(std::span<const std::uint8_t> bytes);
    // Checks the headers and colour table in `head`, the start of a file of
    // `fileSize` bytes, as the constructor above checks a whole file of that
    // size; none when the reader does not know it. The pixels stay with the
    // caller: decodeRowPixels and decodeRle take them.
    BmpDecoder(std::span<const std::uint8_t> head, std::optional<std::uint64_t> fileSize);

    int width() const { return width_; } // 0 x 0 for a zero-byte file
    int height() const { return height_; }
    // True when each row can be decoded on its own (uncompressed); false for RLE.
    bool rowsIndependent() const { return layout_ != Layout::Rle4 && layout_ != Layout::Rle8; }

    // Writes rows [top, bottom), counted from the top of the picture, into
    // dest, which must have this decoder's size (std::invalid_argument
    // otherwise); every pixel of those rows becomes defined (0xFFRRGGBB).
    // RLE decodes the whole picture whatever the range.
    void decodeRows(Pixmap& dest, int top, int bottom) const;

    // Where the pixel data starts in the file, and where the rows of an
    // uncompressed picture end: no byte past it changes the picture.
    std::uint64_t pixelOffset() const { return pixelOffset_; }
    std::uint64_t rowsEnd() const;
    // Offset from pixelOffset() of row y (counted from the top); the bytes
    // from one stored row to the next; within a row, the offset of column x,
    // a multiple of 8; the bytes that hold `count` pixels from such a column.
    std::uint64_t rowOffset(int y) const;
    std::size_t stride() const { return stride_; }
    std::size_t columnOffset(int x) const;
    std::size_t bytesFor(int count) const;
    // Decodes `count` pixels from `src`, a row's bytes from a column that is
    // a multiple of 8. Uncompressed layouts only.
    void decodeRowPixels(const std::uint8_t* src, Pixel* dst, int count) const noexcept;

    // RLE: decodes the whole picture from `data` into dest, of this
    // decoder's size; data that ends early leaves palette entry 0.
    void decodeRle(std::span<const std::uint8_t> data, Pixmap& dest) const noexcept;
    // RLE, as the data comes: decodes the commands that lie whole in `data`
    // from where `cursor` stands, and returns the bytes they took; the rest
    // starts the next call's data. With `last`, `data` ends the pixel data
    // and the picture is completed as the call above completes it. `done`
    // once every pixel is written: no byte after the end-of-bitmap command or
    // the last row's is read.
    struct RleCursor {
        int x = 0;
        int y = 0; // rows from the bottom
        bool done = false;
        std::uint64_t used = 0; // bytes of data the calls so far took
        std::vector<Pixel> line; // the row being decoded, for an area narrower than the picture
    };
    // RLE: the most bytes of data any encoding of this picture can need when
    // every command moves the cursor on: four per pixel (a delta of one
    // column, the dearest way past a pixel), four per row (a delta of one
    // row), one command per row clipped at the right edge (an absolute run
    // of 255 pixels and its padding, 258 bytes) and the end-of-bitmap
    // command. Further data could only be commands that move nothing
    // (deltas of 0, 0; runs at the right edge): decodeRle ends the data here.
    std::uint64_t rleDataBound() const;
    std::size_t decodeRle(std::span<const std::uint8_t> data, Pixmap& dest, RleCursor& cursor,
                          bool last) const noexcept;
    // As above, for `area` of the picture alone, into dest of the area's
    // size: rows outside it are walked through, not written, and the data
    // ends with the area's top row (`done` then). Memory beyond dest: one row.
    std::size_t decodeRle(std::span<const std::uint8_t> data, Pixmap& dest, Rect area, RleCursor& cursor,
                          bool last) const;

private:
    enum class Layout : std::uint8_t {
        Empty,
        Indexed1,
        Indexed4,
        Indexed8,
        Bgr24,
        Bgrx32,
        Rgb555,
        Rgb565,
        Masked16,
        Masked32,
        Rle4,
        Rle8,
    };

    std::span<const std::uint8_t> pixels_; // from the pixel offset to the end of the file
    std::uint64_t pixelOffset_ = 0;
    std::size_t stride_ = 0;
    unsigned bitCount_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool topDown_ = false;
    Layout layout_ = Layout::Empty;
    // Indexed and RLE layouts: the colour table, black past its end, and for
    // 4 bits from kPairs on the two pixels of each byte value. Masked layouts:
    // the colour each byte of a pixel contributes, 256 entries per byte, so a
    // pixel is the OR of one lookup per byte.
    static constexpr std::size_t kPairs = 256;
    std::array<Pixel, 1024> table_{};
};

// Decodes a whole BMP file. Zero bytes decode to the empty image; anything
// else either yields every pixel defined (0xFFRRGGBB) or throws DecodeError.
Pixmap decodeBmp(std::span<const std::uint8_t> bytes);

} // namespace raster
