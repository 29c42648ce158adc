#include "Bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace raster {

const char* toString(DecodeErrorKind kind) {
    switch (kind) {
    case DecodeErrorKind::TooShort: return "too short";
    case DecodeErrorKind::NotBitmap: return "not a bitmap";
    case DecodeErrorKind::Invalid: return "invalid";
    }
    return "invalid";
}

namespace {

constexpr std::size_t kFileHeaderSize = 14;

[[noreturn]] void fail(DecodeErrorKind kind, const char* what) { throw DecodeError(kind, what); }
[[noreturn]] void invalid(const char* what) { fail(DecodeErrorKind::Invalid, what); }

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
    Core, // 12 bytes, 16-bit sizes, 3-byte palette entries
    Os2,  // 16 or 64 bytes: the second-generation core header
    Info, // 40
    V2,   // 52: info header plus the colour masks
    V3,   // 56: plus the alpha mask
    V4,   // 108
    V5,   // 124
};

bool headerKindFromSize(std::uint32_t size, HeaderKind& kind) {
    switch (size) {
    case 12: kind = HeaderKind::Core; return true;
    case 16:
    case 64: kind = HeaderKind::Os2; return true;
    case 40: kind = HeaderKind::Info; return true;
    case 52: kind = HeaderKind::V2; return true;
    case 56: kind = HeaderKind::V3; return true;
    case 108: kind = HeaderKind::V4; return true;
    case 124: kind = HeaderKind::V5; return true;
    default: return false;
    }
}

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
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
    bool masksInHeader = false;
    std::array<std::uint32_t, 3> masks{};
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
        invalid("BMP compression is not supported"); // 3 and 4 mean Huffman and RLE24 here
    if (h.size >= 52 && h.kind != HeaderKind::Os2) {
        h.masksInHeader = true;
        for (auto& m : h.masks)
            m = in.u32();
    }
    in.skip(end - in.position());
    return h;
}

// Narrow channels are scaled to 0..255 with rounding, so a full n-bit channel
// is 255 and every level lands on the nearest 8-bit one.
constexpr std::uint8_t widen(unsigned v, unsigned bits) {
    if (bits == 0)
        return 0;
    const unsigned max = (1u << bits) - 1;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

constexpr auto kWiden = [] {
    std::array<std::array<std::uint8_t, 256>, 9> t{};
    for (unsigned bits = 0; bits <= 8; ++bits)
        for (unsigned v = 0; v < (1u << bits); ++v)
            t[bits][v] = widen(v, bits);
    return t;
}();

struct Channel {
    unsigned shift = 0;
    std::uint32_t mask = 0; // applied after the shift
    const std::uint8_t* widen = kWiden[0].data();

    std::uint32_t operator()(std::uint32_t px) const { return widen[(px >> shift) & mask]; }
};

// Channels wider than 8 bits keep their top 8.
Channel channelFor(std::uint32_t mask) {
    Channel c;
    if (mask == 0)
        return c;
    const auto low = static_cast<unsigned>(std::countr_zero(mask));
    const auto bits = static_cast<unsigned>(std::popcount(mask));
    const unsigned kept = std::min(bits, 8u);
    c.shift = low + (bits - kept);
    c.mask = (1u << kept) - 1;
    c.widen = kWiden[kept].data();
    return c;
}

bool contiguous(std::uint32_t mask) {
    if (mask == 0)
        return true;
    const std::uint32_t m = mask >> std::countr_zero(mask);
    return (m & (m + 1)) == 0;
}

using Palette = std::array<Pixel, 256>;

inline std::size_t rowIndex(std::int64_t i, std::int64_t height, bool topDown) {
    return static_cast<std::size_t>(topDown ? i : height - 1 - i);
}

void decodeIndexed(const std::uint8_t* data, std::size_t stride, unsigned bpp, const Palette& pal, Pixmap& out,
                   bool topDown) {
    const int w = out.width();
    const int h = out.height();
    for (int i = 0; i < h; ++i) {
        const std::uint8_t* src = data + static_cast<std::size_t>(i) * stride;
        Pixel* dst = out.row(static_cast<int>(rowIndex(i, h, topDown)));
        switch (bpp) {
        case 1:
            for (int x = 0; x < w; ++x)
                dst[x] = pal[(src[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int x = 0; x < w; ++x)
                dst[x] = pal[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
            break;
        default:
            for (int x = 0; x < w; ++x)
                dst[x] = pal[src[x]];
            break;
        }
    }
}

inline void fourFrom24(const std::uint8_t* src, Pixel* out) {
    std::uint32_t a, b, c;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + 4, 4);
    std::memcpy(&c, src + 8, 4);
    out[0] = kAlphaMask | (a & 0xFFFFFFu);
    out[1] = kAlphaMask | (a >> 24) | ((b & 0xFFFFu) << 8);
    out[2] = kAlphaMask | (b >> 16) | ((c & 0xFFu) << 16);
    out[3] = kAlphaMask | (c >> 8);
}

void rowFrom24(const std::uint8_t* src, Pixel* dst, int w) {
    int x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four pixels from three unaligned 32-bit loads.
        for (; x + 4 <= w; x += 4)
            fourFrom24(src + 3 * x, dst + x);
    }
    for (; x < w; ++x)
        dst[x] = rgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
}

void rowFrom32(const std::uint8_t* src, Pixel* dst, int w) {
    if constexpr (std::endian::native == std::endian::little) {
        for (int x = 0; x < w; ++x) {
            std::uint32_t v;
            std::memcpy(&v, src + 4 * x, 4);
            dst[x] = v | kAlphaMask;
        }
    } else {
        for (int x = 0; x < w; ++x)
            dst[x] = rgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
    }
}

// Blue, green, red (and for 32 bits an unused or alpha byte): 24-bit files,
// and 32-bit files without masks or with the default ones.
void decodeDirect(const std::uint8_t* data, std::size_t stride, unsigned bpp, Pixmap& out, bool topDown) {
    const int w = out.width();
    const int h = out.height();
    for (int i = 0; i < h; ++i) {
        const std::uint8_t* src = data + static_cast<std::size_t>(i) * stride;
        Pixel* dst = out.row(static_cast<int>(rowIndex(i, h, topDown)));
        if (bpp == 24)
            rowFrom24(src, dst, w);
        else
            rowFrom32(src, dst, w);
    }
}

void decodeMasked(const std::uint8_t* data, std::size_t stride, unsigned bpp, const std::array<std::uint32_t, 3>& masks,
                  Pixmap& out, bool topDown) {
    const Channel r = channelFor(masks[0]);
    const Channel g = channelFor(masks[1]);
    const Channel b = channelFor(masks[2]);
    const int w = out.width();
    const int h = out.height();
    for (int i = 0; i < h; ++i) {
        const std::uint8_t* src = data + static_cast<std::size_t>(i) * stride;
        Pixel* dst = out.row(static_cast<int>(rowIndex(i, h, topDown)));
        for (int x = 0; x < w; ++x) {
            std::uint32_t px;
            if (bpp == 16) {
                px = std::uint32_t{src[2 * x]} | (std::uint32_t{src[2 * x + 1]} << 8);
            } else {
                const std::uint8_t* p = src + 4 * x;
                px = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                     (std::uint32_t{p[3]} << 24);
            }
            dst[x] = kAlphaMask | (r(px) << 16) | (g(px) << 8) | b(px);
        }
    }
}

// RLE data is a stream of two-byte commands, each of which consumes input,
// so the loop ends within the data. Runs past the right edge are clipped;
// whatever no command reaches keeps the fill colour (palette entry 0).
void decodeRle(std::span<const std::uint8_t> data, bool rle4, const Palette& pal, Pixmap& out) {
    const int w = out.width();
    const int h = out.height();
    std::size_t pos = 0;
    int x = 0;
    int y = 0; // counted from the bottom row
    auto put = [&](std::uint8_t index) {
        if (x < w)
            out.row(h - 1 - y)[x] = pal[index];
        ++x;
    };
    while (y < h && data.size() - pos >= 2) {
        const std::uint8_t count = data[pos];
        const std::uint8_t value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            const int n = std::min<int>(count, std::max(0, w - x));
            if (rle4) {
                const std::uint8_t hi = value >> 4, lo = value & 0xF;
                for (int k = 0; k < n; ++k)
                    put((k & 1) ? lo : hi);
            } else {
                for (int k = 0; k < n; ++k)
                    put(value);
            }
            continue; // a clipped run leaves x at the right edge
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return;
        case 2: { // delta: move right and up
            if (data.size() - pos < 2)
                return;
            x = std::min(w, x + data[pos]);
            y += data[pos + 1];
            pos += 2;
            break;
        }
        default: { // absolute run, padded to a 16-bit boundary
            const std::size_t bytes = rle4 ? (value + 1u) / 2 : value;
            const std::size_t avail = std::min(bytes, data.size() - pos);
            const std::uint8_t* src = data.data() + pos;
            if (rle4) {
                const std::size_t nibbles = std::min<std::size_t>(value, avail * 2);
                for (std::size_t k = 0; k < nibbles && x < w; ++k)
                    put((k & 1) ? (src[k / 2] & 0xF) : (src[k / 2] >> 4));
            } else {
                for (std::size_t k = 0; k < avail && x < w; ++k)
                    put(src[k]);
            }
            if (avail < bytes)
                return;
            pos += bytes + (bytes & 1);
            pos = std::min(pos, data.size());
            break;
        }
        }
    }
}

} // namespace

Pixmap decodeBmp(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return {};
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
    default: invalid("BMP bit count is not supported");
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
        if (bpp != 16 && bpp != 32)
            invalid("bit fields need 16 or 32 bits per pixel");
        break;
    default: invalid("BMP compression is not supported");
    }
    const bool rle = hdr.compression == kRle8 || hdr.compression == kRle4;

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
    std::array<std::uint32_t, 3> masks{};
    if (hdr.compression == kBitfields) {
        if (hdr.masksInHeader) {
            masks = hdr.masks;
        } else {
            for (auto& m : masks)
                m = in.u32();
        }
        for (const std::uint32_t m : masks) {
            if (!contiguous(m) || (bpp == 16 && m > 0xFFFFu))
                invalid("BMP bit field mask is not usable");
        }
    } else if (bpp == 16) {
        masks = {0x7C00u, 0x03E0u, 0x001Fu};
    } else if (bpp == 32) {
        masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    }
    const std::size_t headersEnd = in.position();

    if (hdr.colorsUsed > kMaxBmpPaletteEntries)
        invalid("BMP colour table is larger than 256 entries");
    const std::size_t entrySize = core ? 3 : 4;
    std::size_t declared = hdr.colorsUsed;
    if (declared == 0 && bpp <= 8)
        declared = std::size_t{1} << bpp;
    // The colour table lies between the headers and the pixels: an offset that
    // leaves room for fewer entries shortens it. An offset pointing back into
    // the headers is unusable; the pixels are then taken to follow the table.
    std::size_t dataOffset = pixelOffset;
    std::size_t entries = declared;
    if (pixelOffset >= headersEnd)
        entries = std::min(declared, (pixelOffset - headersEnd) / entrySize);
    else
        dataOffset = headersEnd + declared * entrySize;

    Palette pal;
    pal.fill(kBlack); // an index past the table's end reads as black
    if (bpp <= 8) {
        Reader table(bytes, headersEnd, "file ends inside the BMP colour table");
        const std::size_t used = std::min(entries, std::size_t{1} << bpp);
        table.need(used * entrySize);
        for (std::size_t i = 0; i < used; ++i) {
            const std::uint8_t b = table.u8(), g = table.u8(), r = table.u8();
            if (!core)
                table.skip(1);
            pal[i] = rgb(r, g, b);
        }
    }

    const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
    const std::size_t available = dataOffset < bytes.size() ? bytes.size() - dataOffset : 0;
    if (rle) {
        if (available == 0)
            fail(DecodeErrorKind::TooShort, "file ends before the BMP pixel data");
    } else {
        // The last row may omit its padding.
        const std::size_t lastRow = (static_cast<std::size_t>(width) * bpp + 7) / 8;
        if (available < stride * static_cast<std::size_t>(height - 1) + lastRow)
            fail(DecodeErrorKind::TooShort, "file ends before the BMP pixel rows");
    }

    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const std::uint8_t* data = bytes.data() + dataOffset;
    if (rle) {
        Pixmap out(w, h, pal[0]);
        decodeRle(bytes.subspan(dataOffset), hdr.compression == kRle4, pal, out);
        return out;
    }
    // Every uncompressed row is complete (checked above), so each pixel is written exactly once.
    Pixmap out = Pixmap::forOverwrite(w, h);
    if (bpp <= 8)
        decodeIndexed(data, stride, bpp, pal, out, topDown);
    else if (bpp == 24 || (bpp == 32 && masks == std::array<std::uint32_t, 3>{0x00FF0000u, 0x0000FF00u, 0x000000FFu}))
        decodeDirect(data, stride, bpp, out, topDown);
    else
        decodeMasked(data, stride, bpp, masks, out, topDown);
    return out;
}

} // namespace raster
