#pragma once

#include "raster/Pixmap.h"
#include "raster/Rop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vcl {

class LoadedBmp;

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

// A canvas's brush: always solid white here.
class TBrush {
public:
    TColor Color() const { return color_; }

private:
    TColor color_ = clWhite;
};

class TBitmap;

// Draws on its bitmap's pixels.
class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap);
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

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
    raster::RopCode copyMode_;
};

// The pixels of a loaded file are decoded when a draw or a pixel read first
// needs them, and only the part it needs; anything that reads them sees
// exactly the picture the file held. As a source of pixels, a bitmap hands
// out areas that stay valid whatever it does afterwards.
class TBitmap : public raster::PixelSource {
public:
    TBitmap();
    ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    raster::Rect rect() const override { return {0, 0, width_, height_}; }
    // Decodes what it does not hold yet: throws EReadError as a draw does.
    raster::SourceArea read(raster::Rect area) const override;
    // Keeps the pixels the old and new sizes share; new pixels are white.
    void setSize(int width, int height);

    TCanvas* Canvas() { return &canvas_; }
    const TCanvas* Canvas() const { return &canvas_; }

    bool Transparent() const { return transparent_; }
    void setTransparent(bool t) { transparent_ = t; }
    // Fixed once set; until then the bottom-left pixel's colour.
    TColor TransparentColor() const;
    void setTransparentColor(TColor c);

    // A relative name is opened in the current working directory. The
    // headers are read and checked here: throws EFOpenError, EReadError or
    // EInvalidGraphic, and then leaves the bitmap as it was; a zero-byte
    // file loads as an empty image. Drawing a picture whose file has since
    // lost the rows it needs throws EReadError.
    void LoadFromFile(const std::string& FileName);

    // Every pixel, decoded.
    const raster::Pixmap& Image() const;

private:
    friend class TCanvas;

    // The pixels, all decoded, to be drawn on.
    raster::Pixmap& writable();

    // The whole picture, shared with the areas handed out: a picture put in
    // its place (a load, a resize) leaves theirs as it was.
    class Whole {
    public:
        Whole& operator=(raster::Pixmap&& p)
        {
            pixels_ = std::make_shared<raster::Pixmap>(std::move(p));
            return *this;
        }
        raster::Pixmap& operator*() const { return *pixels_; }
        raster::SourceArea all() const { return {pixels_}; }

    private:
        std::shared_ptr<raster::Pixmap> pixels_ = std::make_shared<raster::Pixmap>();
    };
    mutable Whole image_; // once decoded
    mutable std::unique_ptr<LoadedBmp> file_; // until then, where its rows are
    mutable std::vector<raster::SourceArea> pieces_; // the parts decoded so far
    int width_ = 0;
    int height_ = 0;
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
