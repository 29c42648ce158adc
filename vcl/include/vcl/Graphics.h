#pragma once

#include "raster/Bmp.h"
#include "raster/CopyModes.h"
#include "raster/Pixmap.h"
#include "raster/Rop.h"
#include "raster/SourceRows.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

// 0x00RRGGBB. Values above 0xFFFFFF name no colour.
using TColor = std::uint32_t;
inline constexpr TColor clWhite = 0xFFFFFF;
// What Pixels answers outside a bitmap; equal to no pixel's colour.
inline constexpr TColor clInvalid = 0xFFFFFFFF;

constexpr TColor toColor(raster::Pixel p) { return p & raster::kColourMask; }
constexpr raster::Pixel toPixel(TColor c) { return (c & raster::kColourMask) | raster::kAlphaMask; }

using TRect = raster::Rect;

constexpr TRect Rect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom)
{
    return {Left, Top, Right, Bottom};
}

class TBrush {
public:
    TColor Color() const { return color_; }
    void setColor(TColor c) { color_ = c; }

private:
    TColor color_ = clWhite; // always a solid brush
};

class TBitmap;

// Draws on its bitmap's pixels.
class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TBrush* Brush() { return &brush_; }
    const TBrush* Brush() const { return &brush_; }
    raster::RopCode CopyMode() const { return copyMode_; }
    void setCopyMode(raster::RopCode mode) { copyMode_ = mode; }

    void FillRect(const TRect& R);
    // With Graphic->Transparent(), the pixels of its transparent colour are left out.
    void Draw(int X, int Y, const TBitmap* Graphic);
    // Stretches Source of Canvas onto Dest through CopyMode, with the brush as pattern.
    void CopyRect(const TRect& Dest, const TCanvas* Canvas, const TRect& Source);

    // Read-only Pixels[x][y]; clInvalid outside the bitmap.
    class PixelColumn {
    public:
        TColor operator[](int y) const;

    private:
        friend class TCanvas;
        PixelColumn(const TBitmap& b, int x) : bitmap_(b), x_(x) {}
        const TBitmap& bitmap_;
        int x_;
    };
    class PixelGrid {
    public:
        PixelColumn operator[](int x) const { return {canvas_.bitmap_, x}; }

    private:
        friend class TCanvas;
        explicit PixelGrid(const TCanvas& c) : canvas_(c) {}
        const TCanvas& canvas_;
    };
    const PixelGrid Pixels{*this};

private:
    TBitmap& bitmap_;
    TBrush brush_;
    raster::RopCode copyMode_ = raster::kSrcCopy;
};

// Reads a whole file into memory; the seam tests use to change what a load sees.
using FileReader = std::function<std::vector<std::uint8_t>(const std::string& fullPath)>;

// Files larger than the most bytes a decode can use are refused before
// anything is allocated for them, and so is a file that reports no size (a
// pseudo-file) but yields more.
inline constexpr std::uint64_t kMaxImageFileSize = raster::kMaxBmpFileBytes;

// One read-only, non-blocking open and the bytes the file holds at that
// moment; of a file that does not begin with the BMP signature, only what
// decides that it is not a bitmap. Throws EFOpenError (or EReadError when
// reading fails after the open).
std::vector<std::uint8_t> readWholeFile(const std::string& fullPath);
// Installs `reader` for every LoadFromFile and returns the previous one; an
// empty function restores the built-in reading, which is readWholeFile's
// into a buffer kept between loads.
FileReader setFileReader(FileReader reader);

// Pixels of a loaded file are decoded when first used, from the bytes the
// file held during LoadFromFile; anything that reads them sees exactly the
// whole decoded picture.
class TBitmap {
public:
    TBitmap();
    ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    // New pixels are white.
    void setSize(int width, int height);

    TCanvas* Canvas() { return &canvas_; }
    const TCanvas* Canvas() const { return &canvas_; }

    bool Transparent() const { return transparent_; }
    void setTransparent(bool t) { transparent_ = t; }
    // Fixed once set; until then the bottom-left pixel's colour.
    TColor TransparentColor() const;
    void setTransparentColor(TColor c);

    // A relative name is taken from the current working directory. The file
    // is read and its headers checked here: throws EFOpenError, EReadError
    // or EInvalidGraphic; a zero-byte file loads as an empty image.
    void LoadFromFile(const std::string& FileName);

    // Every pixel, decoded.
    const raster::Pixmap& Image() const;

private:
    friend class TCanvas;
    struct Pending;

    // The pixels with at least `rows` decoded.
    const raster::Pixmap& withRows(raster::RowRange rows) const;
    // The pixels, all decoded, to be drawn on.
    raster::Pixmap& writable();

    mutable raster::Pixmap image_;
    mutable std::unique_ptr<Pending> pending_; // rows not decoded yet, and their bytes
    TCanvas canvas_{*this};
    bool transparent_ = false;
    bool fixedColor_ = false;
    TColor transparentColor_ = clInvalid;
};

// Holds at most one bitmap; `onChange` runs whenever that changes.
class TPicture {
public:
    explicit TPicture(std::function<void()> onChange = {}) : onChange_(std::move(onChange)) {}

    // Empties the picture.
    void Assign(std::nullptr_t);
    TBitmap* Graphic() const { return bitmap_.get(); }
    bool Empty() const { return !bitmap_; }
    void setGraphic(std::unique_ptr<TBitmap> bitmap);
    void Changed() const
    {
        if (onChange_)
            onChange_();
    }

private:
    std::unique_ptr<TBitmap> bitmap_;
    std::function<void()> onChange_;
};

} // namespace vcl
