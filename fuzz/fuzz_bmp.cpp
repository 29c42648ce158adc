// Fuzz entry for the BMP decoder: any input must either be refused with a
// DecodeError or give an image within the limits whose every pixel is
// written (opaque) and which the whole-file decode gives too, and a range of
// rows decoded alone must equal those rows of the whole, as must RLE data
// decoded in steps.

#include "raster/Bmp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const raster::BmpDecoder decoder({data, size});
        if (decoder.width() > raster::kMaxBmpDimension || decoder.height() > raster::kMaxBmpDimension ||
            std::int64_t{decoder.width()} * decoder.height() > raster::kMaxBmpPixels)
            std::abort();
        // Alpha 0 to begin with, which no decoded pixel has: one left alone shows.
        raster::Pixmap image(decoder.width(), decoder.height(), 0);
        decoder.decodeRows(image, 0, image.height());
        const std::size_t count = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
        const raster::Pixel* p = image.data();
        for (std::size_t i = 0; i < count; ++i)
            if ((p[i] & raster::kAlphaMask) != raster::kAlphaMask)
                std::abort();
        if (raster::decodeBmp({data, size}) != image)
            std::abort();
        if (image.empty())
            return 0;

        if (!decoder.rowsIndependent()) {
            // RLE data fed in steps, as a loader reads it, commands cut at
            // every step's end: the same picture.
            const std::size_t offset = static_cast<std::size_t>(std::min<std::uint64_t>(decoder.pixelOffset(), size));
            const std::size_t step = 1 + size % 61;
            raster::Pixmap streamed(image.width(), image.height(), 0);
            raster::BmpDecoder::RleCursor cursor;
            std::vector<std::uint8_t> pending;
            for (std::size_t at = offset; !cursor.done;) {
                const std::size_t n = std::min(step, size - at);
                pending.insert(pending.end(), data + at, data + at + n);
                at += n;
                const bool last = at == size;
                const std::size_t used = decoder.decodeRle(pending, streamed, cursor, last);
                if (last)
                    break;
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
            }
            if (streamed != image)
                std::abort();

            // An area of it, as a draw asks for one, fed in the same steps:
            // the whole picture's pixels there.
            const int w = image.width(), h = image.height();
            const int left = static_cast<int>(size % static_cast<std::size_t>(w));
            const int top = static_cast<int>((size / 3) % static_cast<std::size_t>(h));
            const raster::Rect area{left, top, left + 1 + static_cast<int>((size / 5) % static_cast<std::size_t>(w - left)),
                                    top + 1 + static_cast<int>((size / 11) % static_cast<std::size_t>(h - top))};
            raster::Pixmap part(static_cast<int>(area.width()), static_cast<int>(area.height()), 0);
            raster::BmpDecoder::RleCursor at;
            pending.clear();
            for (std::size_t from = offset; !at.done;) {
                const std::size_t n = std::min(step, size - from);
                pending.insert(pending.end(), data + from, data + from + n);
                from += n;
                const bool last = from == size;
                const std::size_t used = decoder.decodeRle(pending, part, area, at, last);
                if (last)
                    break;
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
            }
            for (int y = area.top; y < area.bottom; ++y)
                if (std::memcmp(part.row(y - area.top), image.row(y) + area.left,
                                static_cast<std::size_t>(area.width()) * sizeof(raster::Pixel)) != 0)
                    std::abort();
        }

        // The range comes from the input, so the fuzzer steers it too.
        const int h = image.height();
        const int top = static_cast<int>(size % static_cast<std::size_t>(h));
        const int bottom = std::min(h, top + 1 + static_cast<int>((size / 7) % static_cast<std::size_t>(h)));
        raster::Pixmap rows(image.width(), h, 0);
        decoder.decodeRows(rows, top, bottom);
        const int from = decoder.rowsIndependent() ? top : 0;
        const int to = decoder.rowsIndependent() ? bottom : h;
        if (std::memcmp(rows.row(from), image.row(from), image.bytesPerLine() * static_cast<std::size_t>(to - from)) != 0)
            std::abort();
    } catch (const raster::DecodeError&) {
        // refusing is a valid answer; anything else escaping is a finding
    }
    return 0;
}
