#include "vcl/Graphics.h"

#include "LoadedBmp.h"
#include "raster/CopyModes.h"
#include "raster/Draw.h"
#include "raster/SourceRows.h"

#include <algorithm>
#include <optional>

namespace vcl {

// ---- TCanvas ----

TCanvas::TCanvas(TBitmap& bitmap) : bitmap_(bitmap), copyMode_(raster::kSrcCopy) {}

void TCanvas::FillRect(const TRect& R)
{
    raster::fill(bitmap_.writable(), R, toPixel(brush_.Color()));
}

void TCanvas::Draw(int X, int Y, const TBitmap* Graphic)
{
    if (!Graphic)
        return;
    std::optional<raster::Pixel> key;
    if (Graphic->Transparent())
        key = toPixel(Graphic->TransparentColor());
    raster::Pixmap& dest = bitmap_.writable();
    const TBitmap::Part src = Graphic->part(raster::areaReadByDraw(dest, X, Y, {0, 0, Graphic->Width(), Graphic->Height()}));
    raster::drawKeyed(dest, X + src.left, Y + src.top, src.pixels, key);
}

void TCanvas::CopyRect(const TRect& Dest, const TCanvas* Canvas, const TRect& Source)
{
    if (!Canvas)
        return;
    raster::Pixmap& dest = bitmap_.writable();
    const TBitmap& from = Canvas->bitmap_;
    const TBitmap::Part src =
        from.part(raster::areaReadByBlit(dest, Dest, {0, 0, from.Width(), from.Height()}, Source));
    const TRect moved{Source.left - src.left, Source.top - src.top, Source.right - src.left, Source.bottom - src.top};
    raster::blitRop3(dest, Dest, src.pixels, moved, copyMode_, toPixel(brush_.Color()));
}

TColor TCanvas::PixelColumn::operator[](int y) const
{
    if (x_ < 0 || y < 0 || x_ >= bitmap_.Width() || y >= bitmap_.Height())
        return clInvalid;
    // A block of the row around it: reads along a row come from one part.
    constexpr int kBlock = 64;
    const int left = x_ / kBlock * kBlock;
    const TBitmap::Part p = bitmap_.part({left, y, std::min(bitmap_.Width(), left + kBlock), y + 1});
    return toColor(p.pixels.pixel(x_ - p.left, y - p.top));
}

// ---- TBitmap ----

namespace {

bool contains(const raster::Rect& outer, const raster::Rect& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// More parts than this and the whole picture is decoded instead: reads
// scattered that widely want most of it.
constexpr std::size_t kMaxPieces = 16;

} // namespace

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() = default;

TBitmap::Part TBitmap::part(raster::Rect area) const
{
    if (!file_ || area.empty())
        return {image_, 0, 0};
    for (const Piece& p : pieces_)
        if (contains(p.area, area))
            return {p.pixels, p.area.left, p.area.top};
    if (pieces_.size() == kMaxPieces)
        return {Image(), 0, 0};
    // Rows are decoded from a byte boundary, which column 8k always is.
    area.left = area.left / 8 * 8;
    raster::Pixmap pixels = file_->decode(area);
    std::erase_if(pieces_, [&](const Piece& p) { return contains(area, p.area); });
    const Piece& added = pieces_.emplace_back(Piece{area, std::move(pixels)});
    return {added.pixels, area.left, area.top};
}

const raster::Pixmap& TBitmap::Image() const
{
    if (file_) {
        image_ = file_->decode({0, 0, width_, height_});
        file_.reset();
        pieces_.clear();
    }
    return image_;
}

raster::Pixmap& TBitmap::writable()
{
    Image();
    return image_;
}

void TBitmap::setSize(int width, int height)
{
    raster::Pixmap resized(width, height, raster::kWhite);
    const Part old = part(raster::areaReadByDraw(resized, 0, 0, {0, 0, width_, height_}));
    raster::drawKeyed(resized, old.left, old.top, old.pixels);
    file_.reset();
    pieces_.clear();
    image_ = std::move(resized);
    width_ = image_.width();
    height_ = image_.height();
}

TColor TBitmap::TransparentColor() const
{
    if (fixedColor_)
        return transparentColor_;
    return canvas_.Pixels[0][Height() - 1];
}

void TBitmap::setTransparentColor(TColor c)
{
    transparentColor_ = c;
    fixedColor_ = true;
}

void TBitmap::LoadFromFile(const std::string& FileName)
{
    std::unique_ptr<LoadedBmp> loaded = LoadedBmp::load(FileName);
    pieces_.clear();
    image_ = raster::Pixmap();
    file_.reset();
    width_ = height_ = 0;
    if (!loaded)
        return;
    width_ = loaded->width();
    height_ = loaded->height();
    file_ = std::move(loaded);
}

// ---- TPicture ----

void TPicture::Assign(std::nullptr_t)
{
    bitmap_.reset();
    Changed();
}

void TPicture::setGraphic(std::unique_ptr<TBitmap> bitmap)
{
    bitmap_ = std::move(bitmap);
    Changed();
}

} // namespace vcl
