#include "vcl/Graphics.h"

#include "vcl/Errors.h"

#include "Bmp.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vcl {

// ---- TCanvas ----

void TCanvas::FillRect(const TRect& R)
{
    raster::fill(surface_, R, toPixel(brush_.Color()));
}

void TCanvas::Draw(int X, int Y, const TBitmap* Graphic)
{
    if (!Graphic)
        return;
    std::optional<raster::Pixel> key;
    if (Graphic->Transparent()) {
        const TColor c = Graphic->TransparentColor();
        // clInvalid (an empty bitmap's key) matches nothing.
        if (c <= raster::kColourMask)
            key = toPixel(c);
    }
    raster::drawKeyed(surface_, X, Y, Graphic->Image(), key);
}

void TCanvas::CopyRect(const TRect& Dest, const TCanvas* Canvas, const TRect& Source)
{
    if (!Canvas)
        return;
    raster::blitRop3(surface_, Dest, Canvas->surface_, Source, copyMode_, toPixel(brush_.Color()));
}

TColor TCanvas::PixelColumn::operator[](int y) const
{
    if (x_ < 0 || y < 0 || x_ >= surface_.width() || y >= surface_.height())
        return clInvalid;
    return toColor(surface_.pixel(x_, y));
}

// ---- reading files ----

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void failOpen(const std::string& path, int error)
{
    throw EFOpenError(path, systemErrorMessage(error));
}

FileReader& currentReader()
{
    static FileReader reader = readWholeFile;
    return reader;
}

} // namespace

std::vector<std::uint8_t> readWholeFile(const std::string& fullPath)
{
    // O_NONBLOCK so that a FIFO or a device cannot stall the window in open().
    const FileDescriptor fd(::open(fullPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        failOpen(fullPath, errno);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        failOpen(fullPath, errno);
    if (S_ISDIR(st.st_mode))
        failOpen(fullPath, EISDIR);
    if (!S_ISREG(st.st_mode))
        failOpen(fullPath, EINVAL);
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > kMaxImageFileSize)
        failOpen(fullPath, EFBIG);
    // Readers may share the file; a writer holding an exclusive lock keeps us out.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
        failOpen(fullPath, errno);

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            // The file may have grown since fstat; take what is there, within the limit.
            if (bytes.size() >= kMaxImageFileSize)
                failOpen(fullPath, EFBIG);
            bytes.resize(std::min(kMaxImageFileSize, bytes.size() + 65536));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EReadError();
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

FileReader setFileReader(FileReader reader)
{
    FileReader previous = std::move(currentReader());
    currentReader() = reader ? std::move(reader) : FileReader(readWholeFile);
    return previous;
}

// ---- TBitmap ----

void TBitmap::setSize(int width, int height)
{
    raster::Pixmap resized(width, height, raster::kWhite);
    raster::drawKeyed(resized, 0, 0, image_);
    image_ = std::move(resized);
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
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(FileName, ec);
    if (ec)
        path = FileName;
    const std::string fullPath = path.string();

    const std::vector<std::uint8_t> bytes = currentReader()(fullPath);
    try {
        image_ = raster::decodeBmp(bytes);
    } catch (const raster::DecodeError& e) {
        if (e.kind() == raster::DecodeErrorKind::TooShort)
            throw EReadError();
        throw EInvalidGraphic();
    }
}

void TBitmap::Assign(const TBitmap* Source)
{
    if (!Source) {
        image_ = raster::Pixmap();
        return;
    }
    image_ = Source->image_;
    transparent_ = Source->transparent_;
    fixedColor_ = Source->fixedColor_;
    transparentColor_ = Source->transparentColor_;
}

// ---- TPicture ----

void TPicture::Assign(const TBitmap* Source)
{
    if (!Source) {
        bitmap_.reset();
    } else {
        auto copy = std::make_unique<TBitmap>();
        copy->Assign(Source);
        bitmap_ = std::move(copy);
    }
    Changed();
}

void TPicture::setGraphic(std::unique_ptr<TBitmap> bitmap)
{
    bitmap_ = std::move(bitmap);
    Changed();
}

} // namespace vcl
