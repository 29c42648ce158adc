#include "vcl/Graphics.h"

#include "LoadedBmp.h"
#include "raster/CopyModes.h"
#include "raster/Draw.h"

#include <algorithm>
#include <optional>

namespace vcl {

// ---- TCanvas ----

TCanvas::TCanvas(TBitmap& bitmap) : bitmap_(bitmap), copyMode_(raster::kSrcCopy) {}

void TCanvas::FillRect(const TRect& R)
{
    // Even a small R brings the whole picture in first, since the pixels outside it must survive.
    raster::fill(bitmap_.writable(), R, toPixel(brush_.Color()));
}

void TCanvas::Draw(int X, int Y, const TBitmap* Graphic)
{
    if (!Graphic)
        return;
    std::optional<raster::Pixel> key;
    if (Graphic->Transparent())
        key = toPixel(Graphic->TransparentColor());
    raster::drawKeyed(bitmap_.writable(), X, Y, *Graphic, key);
}

void TCanvas::CopyRect(const TRect& Dest, const TCanvas* Canvas, const TRect& Source)
{
    if (!Canvas)
        return;
    raster::blitRop3(bitmap_.writable(), Dest, Canvas->bitmap_, Source, copyMode_, toPixel(brush_.Color()));
}

TColor TCanvas::PixelColumn::operator[](int y) const
{
    if (x_ < 0 || y < 0 || x_ >= bitmap_.Width() || y >= bitmap_.Height())
        return clInvalid;
    // A block of the row around it: reads along a row come from one part.
    constexpr int kBlock = 64;
    const int left = x_ / kBlock * kBlock;
    const raster::SourceArea p = bitmap_.read({left, y, std::min(bitmap_.Width(), left + kBlock), y + 1});
    return toColor(p.pixels->pixel(x_ - p.left, y - p.top));
}

// ---- TBitmap ----

namespace {

bool contains(const raster::Rect& outer, const raster::Rect& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

raster::Rect areaOf(const raster::SourceArea& a)
{
    return {a.left, a.top, a.left + a.pixels->width(), a.top + a.pixels->height()};
}

// More parts than this and the whole picture is decoded instead: reads
// scattered that widely want most of it.
constexpr std::size_t kMaxPieces = 16;

} // namespace

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() = default;

raster::SourceArea TBitmap::read(raster::Rect area) const
{
    if (!file_ || area.empty())
        return image_.all();
    for (const raster::SourceArea& p : pieces_)
        if (contains(areaOf(p), area))
            return p;
    if (pieces_.size() == kMaxPieces) {
        Image();
        return image_.all();
    }
    // Rows are decoded from a byte boundary, which column 8k always is.
    area.left = area.left / 8 * 8;
    raster::SourceArea added{std::make_shared<const raster::Pixmap>(file_->decode(area)), area.left, area.top};
    std::erase_if(pieces_, [&](const raster::SourceArea& p) { return contains(area, areaOf(p)); });
    pieces_.push_back(added);
    return added;
}

const raster::Pixmap& TBitmap::Image() const
{
    if (file_) {
        image_ = file_->decode({0, 0, width_, height_});
        file_.reset();
        pieces_.clear();
    }
    return *image_;
}

raster::Pixmap& TBitmap::writable()
{
    Image();
    return *image_;
}

void TBitmap::setSize(int width, int height)
{
    raster::Pixmap resized(width, height, raster::kWhite);
    raster::drawKeyed(resized, 0, 0, *this);
    file_.reset();
    pieces_.clear();
    image_ = std::move(resized);
    width_ = width;
    height_ = height;
}

TColor TBitmap::TransparentColor() const
{
    if (fixedColor_)
        return transparentColor_;
    // Follows the picture as it changes; an empty bitmap asks for row -1 and gets clInvalid.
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
    // Replaced before Changed(), so the callback sees the new bitmap; null empties the picture.
    bitmap_ = std::move(bitmap);
    Changed();
}

} // namespace vcl
