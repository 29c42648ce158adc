#include "raster/Bmp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace raster {

const char* toString(DecodeErrorKind kind) {
    switch (kind) {
    case DecodeErrorKind::TooShort: return "too short";
    case DecodeErrorKind::NotBitmap: return "not a bitmap";
    case DecodeErrorKind::Invalid: return "invalid";
    case DecodeErrorKind::Unsupported: return "unsupported";
    }
    return "invalid";
}

namespace {

constexpr std::size_t kFileHeaderSize = 14;

[[noreturn]] void fail(DecodeErrorKind kind, const char* what) { throw DecodeError(kind, what); }
[[noreturn]] void invalid(const char* what) { fail(DecodeErrorKind::Invalid, what); }
[[noreturn]] void unsupported(const char* what) { fail(DecodeErrorKind::Unsupported, what); }

// Every read is checked against the end of the buffer; running out is always
// "too short", whatever part of the file was being read.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, std::size_t pos, const char* context)
        : bytes_(bytes), pos_(pos), context_(context) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }

    void need(std::size_t n) const {
        if (n > remaining())
            fail(DecodeErrorKind::TooShort, context_);
    }
    std::uint8_t u8() {
        need(1);
        return bytes_[pos_++];
    }
    std::uint16_t u16() {
        need(2);
        const auto v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32() {
        need(4);
        const std::uint32_t v = std::uint32_t{bytes_[pos_]} | (std::uint32_t{bytes_[pos_ + 1]} << 8) |
                                (std::uint32_t{bytes_[pos_ + 2]} << 16) | (std::uint32_t{bytes_[pos_ + 3]} << 24);
        pos_ += 4;
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    void skip(std::size_t n) {
        need(n);
        pos_ += n;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_;
    const char* context_;
};

// The header kinds, told apart by the size field that starts each of them.
enum class HeaderKind {
    Core,      // 12 bytes, 16-bit sizes, 3-byte palette entries
    Os2,       // 16 or 64 bytes: the second-generation core header
    Info,      // 40
    InfoMasks, // 52, 56, 108, 124: the info header followed by the colour masks and more
};

bool headerKindFromSize(std::uint32_t size, HeaderKind& kind) {
    switch (size) {
    case 12: kind = HeaderKind::Core; return true;
    case 16:
    case 64: kind = HeaderKind::Os2; return true;
    case 40: kind = HeaderKind::Info; return true;
    case 52:
    case 56:
    case 108:
    case 124: kind = HeaderKind::InfoMasks; return true;
    default: return false;
    }
}

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitfields = 6, // bit fields with an alpha mask, which an opaque picture ignores
    kCmyk = 11,
    kCmykRle8 = 12,
    kCmykRle4 = 13,
};

struct Header {
    HeaderKind kind{};
    std::uint32_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // as stored: negative means top-down
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colorsUsed = 0;
    std::array<std::uint32_t, 3> masks{}; // only in the InfoMasks kind
};

Header readHeader(Reader& in) {
    Header h;
    h.size = in.u32();
    if (!headerKindFromSize(h.size, h.kind))
        invalid("BMP header size is not one of a known header kind");
    in.need(h.size - 4);
    if (h.kind == HeaderKind::Core) {
        h.width = in.u16();
        h.height = in.u16();
        h.planes = in.u16();
        h.bitCount = in.u16();
        return h;
    }
    const std::size_t end = in.position() + h.size - 4;
    h.width = in.i32();
    h.height = in.i32();
    h.planes = in.u16();
    h.bitCount = in.u16();
    if (h.size >= 40) {
        h.compression = in.u32();
        in.skip(12); // image size, resolution: nothing here depends on them
        h.colorsUsed = in.u32();
        in.skip(4); // important colours
    }
    if (h.kind == HeaderKind::Os2 && h.compression > kRle4)
        unsupported("BMP compression is not supported"); // 3 and 4 mean Huffman and RLE24 here
    if (h.kind == HeaderKind::InfoMasks)
        for (auto& m : h.masks)
            m = in.u32();
    in.skip(end - in.position());
    return h;
}

// Narrow channels widen by repeating their bits, so 0 stays 0, a full
// channel becomes 255 and the top bits are the stored ones.
constexpr unsigned widen(unsigned v, unsigned bits) {
    unsigned out = 0;
    for (int pos = 8 - static_cast<int>(bits); bits > 0 && pos > -static_cast<int>(bits); pos -= static_cast<int>(bits))
        out |= pos >= 0 ? v << pos : v >> -pos;
    return out & 0xFFu;
}

// One channel's 8-bit value from a whole pixel; channels wider than 8 bits
// keep their top 8. Shifts, masks and ORs only, so the value of a pixel is
// the OR of the values of its bytes taken alone.
struct Channel {
    unsigned shift = 0;
    std::uint32_t mask = 0; // applied after the shift
    unsigned bits = 0;

    explicit Channel(std::uint32_t m) {
        if (m == 0)
            return;
        const auto low = static_cast<unsigned>(std::countr_zero(m));
        const auto width = static_cast<unsigned>(std::popcount(m));
        bits = std::min(width, 8u);
        shift = low + (width - bits);
        mask = (1u << bits) - 1;
    }
    std::uint32_t operator()(std::uint32_t px) const { return widen((px >> shift) & mask, bits); }
};

bool contiguous(std::uint32_t mask) {
    if (mask == 0)
        return true;
    const std::uint32_t m = mask >> std::countr_zero(mask);
    return (m & (m + 1)) == 0;
}

using Masks = std::array<std::uint32_t, 3>; // red, green, blue
constexpr Masks kDefault16Masks{0x7C00u, 0x03E0u, 0x001Fu};
constexpr Masks k565Masks{0xF800u, 0x07E0u, 0x001Fu};
constexpr Masks kDefault32Masks{0x00FF0000u, 0x0000FF00u, 0x000000FFu};

inline Pixel bgr(const std::uint8_t* p) { return rgb(p[2], p[1], p[0]); }

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    return v;
}

void rowFrom1(const std::uint8_t* src, Pixel* dst, int w, const Pixel* pal) {
    const Pixel c[2] = {pal[0], pal[1]};
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const unsigned b = src[x >> 3];
        for (int k = 0; k < 8; ++k)
            dst[x + k] = c[(b >> (7 - k)) & 1];
    }
    for (; x < w; ++x)
        dst[x] = c[(src[x >> 3] >> (7 - (x & 7))) & 1];
}

// Four-bit pixels come a byte, so two pixels, at a time from the pair table.
inline void putPair(Pixel* dst, const Pixel* pairs, unsigned byte) { std::memcpy(dst, pairs + 2 * byte, 8); }

void rowFrom4(const std::uint8_t* src, Pixel* dst, int w, const Pixel* pal, const Pixel* pairs) {
    int x = 0;
    for (; x + 2 <= w; x += 2)
        putPair(dst + x, pairs, src[x >> 1]);
    if (x < w)
        dst[x] = pal[src[x >> 1] >> 4];
}

// Four indices per load: a byte load after each store would otherwise be
// needed, as a store through dst may change any byte.
void rowFrom8(const std::uint8_t* src, Pixel* dst, int w, const Pixel* pal) {
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        const std::uint32_t v = load32(src + x);
        dst[x] = pal[v & 0xFF];
        dst[x + 1] = pal[(v >> 8) & 0xFF];
        dst[x + 2] = pal[(v >> 16) & 0xFF];
        dst[x + 3] = pal[v >> 24];
    }
    for (; x < w; ++x)
        dst[x] = pal[src[x]];
}

void rowFrom24(const std::uint8_t* src, Pixel* dst, int w) {
    int x = 0;
    // Four pixels from three unaligned 32-bit loads.
    for (; x + 4 <= w; x += 4) {
        const std::uint32_t a = load32(src + 3 * x), b = load32(src + 3 * x + 4), c = load32(src + 3 * x + 8);
        dst[x] = kAlphaMask | (a & 0xFFFFFFu);
        dst[x + 1] = kAlphaMask | (a >> 24) | ((b & 0xFFFFu) << 8);
        dst[x + 2] = kAlphaMask | (b >> 16) | ((c & 0xFFu) << 16);
        dst[x + 3] = kAlphaMask | (c >> 8);
    }
    for (; x < w; ++x)
        dst[x] = bgr(src + 3 * x);
}

void rowFrom32(const std::uint8_t* src, Pixel* dst, int w) {
    for (int x = 0; x < w; ++x)
        dst[x] = kAlphaMask | load32(src + 4 * x);
}

// The two common 16-bit layouts, 5-5-5 and 5-6-5, with their shifts known:
// the compiler turns the loop into vector code, where a table is a gather.
template <unsigned GreenBits>
void rowFrom16(const std::uint8_t* src, Pixel* dst, int w) {
    constexpr unsigned gMask = (1u << GreenBits) - 1;
    for (int x = 0; x < w; ++x) {
        const std::uint32_t px = std::uint32_t{src[2 * x]} | (std::uint32_t{src[2 * x + 1]} << 8);
        const std::uint32_t r = (px >> (5 + GreenBits)) & 31, g = (px >> 5) & gMask, b = px & 31;
        dst[x] = kAlphaMask | (widen(r, 5) << 16) | (widen(g, GreenBits) << 8) | widen(b, 5);
    }
}

void rowFromMasked16(const std::uint8_t* src, Pixel* dst, int w, const Pixel* t) {
    for (int x = 0; x < w; ++x)
        dst[x] = kAlphaMask | t[src[2 * x]] | t[256 + src[2 * x + 1]];
}

void rowFromMasked32(const std::uint8_t* src, Pixel* dst, int w, const Pixel* t) {
    for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = src + 4 * x;
        dst[x] = kAlphaMask | t[p[0]] | t[256 + p[1]] | t[512 + p[2]] | t[768 + p[3]];
    }
}

} // namespace

BmpDecoder::BmpDecoder(std::span<const std::uint8_t> bytes) : BmpDecoder(bytes, bytes.size()) {
    pixels_ = bytes.subspan(static_cast<std::size_t>(std::min<std::uint64_t>(pixelOffset_, bytes.size())));
}

BmpDecoder::BmpDecoder(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> fileSize) {
    if (fileSize == std::uint64_t{0} || bytes.empty())
        return;
    if (bytes.size() < kFileHeaderSize)
        fail(DecodeErrorKind::TooShort, "file is shorter than the BMP file header");
    if (bytes[0] != 'B' || bytes[1] != 'M')
        fail(DecodeErrorKind::NotBitmap, "type field is not BM");

    Reader in(bytes, 10, "file ends inside the BMP headers");
    const std::uint32_t pixelOffset = in.u32();
    const Header hdr = readHeader(in);

    if (hdr.planes != 1)
        invalid("BMP plane count is not 1");
    const unsigned bpp = hdr.bitCount;
    const bool core = hdr.kind == HeaderKind::Core;
    switch (bpp) {
    case 1:
    case 4:
    case 8:
    case 24: break;
    case 16:
    case 32:
        if (core)
            invalid("BMP bit count is not supported for this header");
        break;
    case 2:
    case 64: unsupported("BMP bit count is not supported");
    default: invalid("BMP bit count is not valid");
    }
    switch (hdr.compression) {
    case kRgb: break;
    case kRle8:
        if (bpp != 8)
            invalid("RLE8 needs 8 bits per pixel");
        break;
    case kRle4:
        if (bpp != 4)
            invalid("RLE4 needs 4 bits per pixel");
        break;
    case kBitfields:
    case kAlphaBitfields:
        if (bpp != 16 && bpp != 32)
            invalid("bit fields need 16 or 32 bits per pixel");
        break;
    case kJpeg:
    case kPng:
    case kCmyk:
    case kCmykRle8:
    case kCmykRle4: unsupported("BMP compression is not supported");
    default: invalid("BMP compression is not valid");
    }
    const bool rle = hdr.compression == kRle8 || hdr.compression == kRle4;
    const bool bitfields = hdr.compression == kBitfields || hdr.compression == kAlphaBitfields;

    if (hdr.width <= 0 || hdr.height == 0)
        invalid("BMP width or height is not positive");
    const bool topDown = hdr.height < 0;
    const std::int64_t width = hdr.width;
    const std::int64_t height = topDown ? -hdr.height : hdr.height;
    if (width > kMaxBmpDimension || height > kMaxBmpDimension || width * height > kMaxBmpPixels)
        invalid("BMP dimensions exceed the supported size");
    if (topDown && rle)
        invalid("RLE images cannot be stored top-down");

    // Masks follow a 40-byte header when the compression asks for them.
    Masks masks{};
    if (bitfields) {
        if (hdr.kind == HeaderKind::InfoMasks) {
            masks = hdr.masks;
        } else {
            for (auto& m : masks)
                m = in.u32();
            if (hdr.compression == kAlphaBitfields)
                in.u32();
        }
        for (const std::uint32_t m : masks) {
            if (!contiguous(m) || (bpp == 16 && m > 0xFFFFu))
                invalid("BMP bit field mask is not usable");
        }
    } else if (bpp == 16) {
        masks = kDefault16Masks;
    } else if (bpp == 32) {
        masks = kDefault32Masks;
    }
    const std::size_t headersEnd = in.position();

    const std::size_t entrySize = core ? 3 : 4;
    std::size_t declared = hdr.colorsUsed;
    if (declared == 0 && bpp <= 8)
        declared = std::size_t{1} << bpp;
    // The colour table lies between the headers and the pixels: an offset that
    // leaves room for fewer entries shortens it, and entries past the 256 an
    // index can reach are skipped. An offset pointing back into the headers
    // is unusable; the pixels are then taken to follow the table.
    std::size_t dataOffset = pixelOffset;
    std::size_t entries = declared;
    if (pixelOffset >= headersEnd)
        entries = std::min(declared, (pixelOffset - headersEnd) / entrySize);
    else
        dataOffset = headersEnd + declared * entrySize;

    table_.fill(kBlack); // an index past the table's end reads as black
    if (bpp <= 8) {
        Reader table(bytes, headersEnd, "file ends inside the BMP colour table");
        const std::size_t used = std::min(entries, std::size_t{1} << bpp);
        table.need(used * entrySize);
        for (std::size_t i = 0; i < used; ++i) {
            const std::uint8_t b = table.u8(), g = table.u8(), r = table.u8();
            if (!core)
                table.skip(1);
            table_[i] = rgb(r, g, b);
        }
    }

    const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
    const std::uint64_t available =
        !fileSize ? std::numeric_limits<std::uint64_t>::max() : dataOffset < *fileSize ? *fileSize - dataOffset : 0;
    if (rle) {
        if (available == 0)
            fail(DecodeErrorKind::TooShort, "file ends before the BMP pixel data");
    } else {
        // The last row may omit its padding.
        const std::size_t lastRow = (static_cast<std::size_t>(width) * bpp + 7) / 8;
        if (available < stride * static_cast<std::size_t>(height - 1) + lastRow)
            fail(DecodeErrorKind::TooShort, "file ends before the BMP pixel rows");
    }

    if (rle)
        layout_ = hdr.compression == kRle4 ? Layout::Rle4 : Layout::Rle8;
    else if (bpp <= 8)
        layout_ = bpp == 1 ? Layout::Indexed1 : bpp == 4 ? Layout::Indexed4 : Layout::Indexed8;
    else if (bpp == 24)
        layout_ = Layout::Bgr24;
    else if (bpp == 32 && masks == kDefault32Masks)
        layout_ = Layout::Bgrx32;
    else if (bpp == 16 && masks == kDefault16Masks)
        layout_ = Layout::Rgb555;
    else if (bpp == 16 && masks == k565Masks)
        layout_ = Layout::Rgb565;
    else
        layout_ = bpp == 16 ? Layout::Masked16 : Layout::Masked32;

    if (bpp == 4) {
        for (unsigned v = 0; v < 256; ++v) {
            table_[kPairs + 2 * v] = table_[v >> 4];
            table_[kPairs + 2 * v + 1] = table_[v & 0xF];
        }
    } else if (layout_ == Layout::Masked16 || layout_ == Layout::Masked32) {
        const Channel r(masks[0]), g(masks[1]), b(masks[2]);
        for (unsigned byte = 0; byte < bpp / 8; ++byte)
            for (std::uint32_t v = 0; v < 256; ++v) {
                const std::uint32_t px = v << (8 * byte);
                table_[256 * byte + v] = (r(px) << 16) | (g(px) << 8) | b(px);
            }
    }
    pixelOffset_ = dataOffset;
    bitCount_ = bpp;
    stride_ = stride;
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    topDown_ = topDown;
}

void BmpDecoder::decodeRows(Pixmap& dest, int top, int bottom) const {
    // Rows are written by pointer, so a smaller destination would be overrun.
    if (dest.width() != width_ || dest.height() != height_)
        throw std::invalid_argument("BmpDecoder::decodeRows: destination is not the picture's size");
    if (layout_ == Layout::Empty)
        return;
    if (!rowsIndependent()) {
        decodeRle(pixels_, dest);
        return;
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, height_);
    for (int y = top; y < bottom; ++y)
        decodeRowPixels(pixels_.data() + rowOffset(y), dest.row(y), width_);
}

std::uint64_t BmpDecoder::rowsEnd() const {
    if (layout_ == Layout::Empty)
        return 0;
    // The last row may omit its padding.
    return pixelOffset_ + stride_ * static_cast<std::uint64_t>(height_ - 1) + bytesFor(width_);
}

std::uint64_t BmpDecoder::rowOffset(int y) const {
    return static_cast<std::uint64_t>(topDown_ ? y : height_ - 1 - y) * stride_;
}

std::uint64_t BmpDecoder::rleDataBound() const {
    constexpr std::uint64_t kDearestPixel = 4, kDearestRowStep = 4, kLongestCommand = 2 + 255 + 1, kEnd = 2;
    const auto w = static_cast<std::uint64_t>(width_), h = static_cast<std::uint64_t>(height_);
    return h * (kDearestPixel * w + kDearestRowStep + kLongestCommand) + kEnd;
}

std::size_t BmpDecoder::columnOffset(int x) const { return static_cast<std::size_t>(x) / 8 * bitCount_; }

std::size_t BmpDecoder::bytesFor(int count) const {
    return (static_cast<std::size_t>(count) * bitCount_ + 7) / 8;
}

void BmpDecoder::decodeRowPixels(const std::uint8_t* src, Pixel* dst, int w) const noexcept {
    const Pixel* t = table_.data();
    switch (layout_) {
    case Layout::Indexed1: rowFrom1(src, dst, w, t); break;
    case Layout::Indexed4: rowFrom4(src, dst, w, t, t + kPairs); break;
    case Layout::Indexed8: rowFrom8(src, dst, w, t); break;
    case Layout::Bgr24: rowFrom24(src, dst, w); break;
    case Layout::Bgrx32: rowFrom32(src, dst, w); break;
    case Layout::Rgb555: rowFrom16<5>(src, dst, w); break;
    case Layout::Rgb565: rowFrom16<6>(src, dst, w); break;
    case Layout::Masked16: rowFromMasked16(src, dst, w, t); break;
    case Layout::Masked32: rowFromMasked32(src, dst, w, t); break;
    default: break;
    }
}

namespace {

// RLE runs are short and of every length, so a loop over their pixels ends
// at a mispredicted branch. Where the row has room, a short run is written
// as a fixed span of kShort pixels and a longer one in blocks of eight; what
// is written past its end, later commands or the gap fill overwrite.
constexpr int kBlock = 8;
constexpr int kShort = 32;
constexpr int kShortLiteral8 = 16; // each of its pixels is a table lookup

// A command whose count byte is 0 is an escape; its second byte says which.
// Values from 3 on are absolute runs of that many pixels.
constexpr std::uint8_t kEndOfLine = 0;
constexpr std::uint8_t kEndOfBitmap = 1;
constexpr std::uint8_t kDelta = 2; // two more bytes: right, then up

inline int roundUpToBlock(int n) { return (n + kBlock - 1) & ~(kBlock - 1); }

// Pixel k of a run is pair[k & 1] (for RLE8 both are the same).
inline void writeRun(Pixel* d, int n, int room, const Pixel* pair) {
    std::uint64_t two;
    std::memcpy(&two, pair, 8);
    if (n <= kShort && room >= kShort) {
        for (int j = 0; j < kShort; j += 2)
            std::memcpy(d + j, &two, 8);
        return;
    }
    if (roundUpToBlock(n) <= room) {
        for (int k = 0; k < n; k += kBlock)
            for (int j = 0; j < kBlock; j += 2)
                std::memcpy(d + k + j, &two, 8);
        return;
    }
    for (int k = 0; k < n; ++k)
        d[k] = pair[k & 1];
}

// An absolute run of n pixels whose indices are in src; `readable` bytes may
// be read from src, at least those the run needs.
inline void writeLiteral(Pixel* d, int n, int room, const std::uint8_t* src, std::size_t readable, bool rle4,
                         const Pixel* pal, const Pixel* pairs) {
    const auto bytesFor = [&](int pixels) { return static_cast<std::size_t>(rle4 ? (pixels + 1) / 2 : pixels); };
    const int span = rle4 ? kShort : kShortLiteral8;
    const int padded = n <= span && room >= span && bytesFor(span) <= readable ? span : roundUpToBlock(n);
    if (padded <= room && bytesFor(padded) <= readable) {
        if (padded == kShort && rle4) {
            for (int j = 0; j < kShort; j += 2)
                putPair(d + j, pairs, src[j / 2]);
        } else if (padded == kShortLiteral8 && !rle4) {
            for (int j = 0; j < kShortLiteral8; ++j)
                d[j] = pal[src[j]];
        } else if (rle4) {
            for (int k = 0; k < n; k += kBlock)
                for (int j = 0; j < kBlock; j += 2)
                    putPair(d + k + j, pairs, src[(k + j) / 2]);
        } else {
            for (int k = 0; k < n; k += kBlock)
                for (int j = 0; j < kBlock; ++j)
                    d[k + j] = pal[src[k + j]];
        }
        return;
    }
    for (int k = 0; k < n; ++k)
        d[k] = pal[rle4 ? ((k & 1) ? (src[k / 2] & 0xF) : (src[k / 2] >> 4)) : src[k]];
}

} // namespace

// RLE data is a stream of two-byte commands, each of which consumes input,
// so the loop ends within the data. Runs past the right edge are clipped.
// The cursor only moves forward through the picture (rows from the bottom
// up), so whatever a command skips is filled with palette entry 0 as it is
// skipped, and every pixel ends up written.
void BmpDecoder::decodeRle(std::span<const std::uint8_t> rle, Pixmap& dest) const noexcept {
    RleCursor whole;
    decodeRle(rle, dest, {0, 0, width_, height_}, whole, true);
}

std::size_t BmpDecoder::decodeRle(std::span<const std::uint8_t> rle, Pixmap& dest, RleCursor& cursor,
                                  bool last) const noexcept {
    return decodeRle(rle, dest, {0, 0, width_, height_}, cursor, last);
}

std::size_t BmpDecoder::decodeRle(std::span<const std::uint8_t> rle, Pixmap& dest, Rect area, RleCursor& cursor,
                                  bool last) const {
    const bool rle4 = layout_ == Layout::Rle4;
    const Pixel* pairs = table_.data() + kPairs;
    const Pixel* pal = table_.data();
    const Pixel fill = pal[0];
    const int w = width_;
    const int h = height_;
    // Rows of the whole width are decoded in place; a narrower area's rows
    // through one row of the cursor's, and copied when they end. Rows
    // outside the area are walked through without being written.
    const bool inPlace = area.left == 0 && area.right == w;
    if (!inPlace && cursor.line.size() != static_cast<std::size_t>(w))
        cursor.line.assign(static_cast<std::size_t>(w), fill);
    // Rows from the bottom: past `done`, no row of the area is left.
    const int first = h - area.bottom, done = h - area.top;
    const std::uint64_t usedBefore = cursor.used;
    // Past the bound only commands that move nothing can lie: the data ends there.
    const std::uint64_t room = rleDataBound() - usedBefore;
    if (rle.size() >= room) {
        rle = rle.first(static_cast<std::size_t>(room));
        last = true;
    }
    const std::uint8_t* data = rle.data();
    const std::size_t size = rle.size();
    std::size_t pos = 0;
    int x = cursor.x;
    int y = cursor.y; // counted from the bottom row
    const auto lineOf = [&](int row) -> Pixel* {
        if (row < first || row >= done)
            return nullptr;
        return inPlace ? dest.row(h - 1 - row - area.top) : cursor.line.data();
    };
    Pixel* line = lineOf(y);
    const auto toRow = [&](int toY) {
        if (line && !inPlace)
            std::memcpy(dest.row(h - 1 - y - area.top), line + area.left, dest.bytesPerLine());
        y = toY;
        x = 0;
        line = lineOf(y);
    };
    // Fills from the cursor to column toX of row toY (toY >= y) and moves there.
    const auto skipTo = [&](int toY, int toX) {
        while (y < toY && y < done) {
            if (line)
                std::fill(line + x, line + w, fill);
            toRow(y + 1);
        }
        if (y >= done)
            return;
        if (toX > x) {
            if (line)
                std::fill(line + x, line + toX, fill);
            x = toX;
        }
    };
    // The area is complete: later data is never read.
    const auto finish = [&] {
        skipTo(done, 0);
        cursor.x = x;
        cursor.y = h;
        cursor.done = true;
        cursor.used = usedBefore + pos;
        return pos;
    };
    while (y < done && size - pos >= 2) {
        const std::uint8_t count = data[pos];
        const std::uint8_t value = data[pos + 1];
        if (count > 0) {
            pos += 2;
            const int n = std::min<int>(count, w - x);
            if (line) {
                const Pixel same[2] = {pal[value], pal[value]};
                writeRun(line + x, n, w - x, rle4 ? pairs + 2 * value : same);
            }
            x += n; // a clipped run leaves x at the right edge
            continue;
        }
        // Data that goes on later holds the rest of a command cut here.
        const std::size_t bytes = value <= kDelta ? 0 : rle4 ? (value + 1u) / 2 : value;
        const std::size_t whole = value == kDelta ? 4 : 2 + bytes + (bytes & 1);
        if (!last && size - pos < whole)
            break;
        pos += 2;
        switch (value) {
        case kEndOfLine:
            skipTo(y + 1, 0);
            break;
        case kEndOfBitmap:
            return finish();
        case kDelta: {
            if (size - pos < 2)
                return finish();
            skipTo(y + data[pos + 1], std::min(w, x + data[pos]));
            pos += 2;
            break;
        }
        default: { // absolute run, padded to a 16-bit boundary
            const std::size_t avail = std::min(bytes, size - pos);
            // What the data holds of the run, clipped at the right edge.
            const int present = static_cast<int>(rle4 ? std::min<std::size_t>(value, avail * 2) : avail);
            const int n = std::min(present, w - x);
            if (line)
                writeLiteral(line + x, n, w - x, data + pos, size - pos, rle4, pal, pairs);
            x += n;
            if (avail < bytes)
                return finish();
            pos = std::min(pos + bytes + (bytes & 1), size);
            break;
        }
        }
    }
    if (last || y >= done)
        return finish();
    cursor.x = x;
    cursor.y = y;
    cursor.used = usedBefore + pos;
    return pos;
}

Pixmap decodeBmp(std::span<const std::uint8_t> bytes) {
    const BmpDecoder decoder(bytes);
    // Every pixel is written by the decoder (checked sizes, filled RLE gaps).
    Pixmap out = Pixmap::forOverwrite(decoder.width(), decoder.height());
    decoder.decodeRows(out, 0, decoder.height());
    return out;
}

} // namespace raster
