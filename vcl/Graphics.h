#pragma once

#include "CopyModes.h"
#include "Pixmap.h"
#include "Rop.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

// 0x00RRGGBB. Values above 0xFFFFFF name no colour.
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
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

// Draws on a pixmap it does not own (its bitmap's).
class TCanvas {
public:
    explicit TCanvas(raster::Pixmap& surface) : surface_(surface) {}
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

    // Read-only Pixels[x][y]; clInvalid outside the surface.
    class PixelColumn {
    public:
        TColor operator[](int y) const;

    private:
        friend class TCanvas;
        PixelColumn(const raster::Pixmap& s, int x) : surface_(s), x_(x) {}
        const raster::Pixmap& surface_;
        int x_;
    };
    class PixelGrid {
    public:
        PixelColumn operator[](int x) const { return {canvas_.surface_, x}; }

    private:
        friend class TCanvas;
        explicit PixelGrid(const TCanvas& c) : canvas_(c) {}
        const TCanvas& canvas_;
    };
    const PixelGrid Pixels{*this};

    const raster::Pixmap& Surface() const { return surface_; }

private:
    raster::Pixmap& surface_;
    TBrush brush_;
    raster::RopCode copyMode_ = raster::kSrcCopy;
};

// Reads a whole file into memory; the seam tests use to change what a load sees.
using FileReader = std::function<std::vector<std::uint8_t>(const std::string& fullPath)>;

// Files larger than this are refused before anything is allocated for them.
inline constexpr std::size_t kMaxImageFileSize = std::size_t{512} << 20;

// One read-only, non-blocking open; throws EFOpenError (or EReadError when
// reading fails after the open).
std::vector<std::uint8_t> readWholeFile(const std::string& fullPath);
// Installs `reader` for every LoadFromFile and returns the previous one; an
// empty function restores readWholeFile.
FileReader setFileReader(FileReader reader);

class TBitmap {
public:
    TBitmap() = default;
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

    // A relative name is taken from the current working directory. Throws
    // EFOpenError, EReadError or EInvalidGraphic; a zero-byte file loads as an
    // empty image.
    void LoadFromFile(const std::string& FileName);

    void Assign(const TBitmap* Source);

    const raster::Pixmap& Image() const { return image_; }

private:
    raster::Pixmap image_;
    TCanvas canvas_{image_};
    bool transparent_ = false;
    bool fixedColor_ = false;
    TColor transparentColor_ = clInvalid;
};

// Holds at most one bitmap; `onChange` runs whenever that changes.
class TPicture {
public:
    explicit TPicture(std::function<void()> onChange = {}) : onChange_(std::move(onChange)) {}

    // Copies Source, or empties the picture when Source is null.
    void Assign(const TBitmap* Source);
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
