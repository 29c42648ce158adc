#include "vcl/Graphics.h"

#include "vcl/Errors.h"

#include "raster/Bmp.h"
#include "raster/Draw.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    raster::fill(bitmap_.writable(), R, toPixel(brush_.Color()));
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
    raster::Pixmap& dest = bitmap_.writable();
    const raster::Pixmap& src = Graphic->withRows(raster::rowsReadByDraw(dest, X, Y, Graphic->image_));
    raster::drawKeyed(dest, X, Y, src, key);
}

void TCanvas::CopyRect(const TRect& Dest, const TCanvas* Canvas, const TRect& Source)
{
    if (!Canvas)
        return;
    raster::Pixmap& dest = bitmap_.writable();
    const TBitmap& from = Canvas->bitmap_;
    const raster::Pixmap& src = from.withRows(raster::rowsReadByBlit(dest, Dest, from.image_, Source));
    raster::blitRop3(dest, Dest, src, Source, copyMode_, toPixel(brush_.Color()));
}

TColor TCanvas::PixelColumn::operator[](int y) const
{
    const raster::Pixmap& image = bitmap_.image_;
    if (x_ < 0 || y < 0 || x_ >= image.width() || y >= image.height())
        return clInvalid;
    return toColor(bitmap_.withRows({y, y + 1}).pixel(x_, y));
}

// ---- buffers kept between loads ----

namespace {

// A file's bytes. Never cleared: the read writes every byte that is used;
// large buffers come from large pages.
class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { release(); }

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    // Keeps the first min(size(), n) bytes.
    void resize(std::size_t n)
    {
        if (n > capacity_) {
            std::uint8_t* grown = allocate(n);
            if (size_ > 0)
                std::memcpy(grown, data_, size_);
            release();
            data_ = grown;
            capacity_ = n;
        }
        size_ = n;
    }
    template <class It>
    void assign(It first, It last)
    {
        clear();
        resize(static_cast<std::size_t>(last - first));
        std::copy(first, last, data_);
    }

private:
    static bool large(std::size_t n) { return n > raster::detail::kLargeBufferBytes; }
    static std::uint8_t* allocate(std::size_t n)
    {
        return large(n) ? static_cast<std::uint8_t*>(raster::detail::allocateLarge(n)) : new std::uint8_t[n];
    }
    void release()
    {
        if (large(capacity_))
            raster::detail::freeLarge(data_);
        else
            delete[] data_;
    }

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A redraw frees and makes again up to two file buffers and three pictures
// of the same sizes. Kept here they keep their pages, which for a large
// picture cost more to fault in again than the drawing itself; beyond these
// few, buffers go back to the system.
class BufferPool {
public:
    static BufferPool& instance()
    {
        // Never destroyed: a bitmap may outlive the statics.
        static BufferPool* pool = new BufferPool;
        return *pool;
    }

    // Comes back here when its last holder lets go.
    std::shared_ptr<Bytes> takeBytes()
    {
        std::unique_ptr<Bytes> b;
        if (bytes_.empty()) {
            b = std::make_unique<Bytes>();
        } else {
            b = std::move(bytes_.back());
            bytes_.pop_back();
        }
        return {b.release(), [](Bytes* released) { instance().give(std::unique_ptr<Bytes>(released)); }};
    }

    // The bytes of the file read last, while anyone holds them.
    std::shared_ptr<Bytes> latest() const { return latest_.lock(); }
    void setLatest(const std::shared_ptr<Bytes>& b) { latest_ = b; }

    static constexpr std::size_t kChunkBytes = std::size_t{256} << 10; // well inside a core's cache
    std::uint8_t* chunk()
    {
        if (!chunk_)
            chunk_ = std::make_unique<std::uint8_t[]>(kChunkBytes);
        return chunk_.get();
    }

    // Pixels of no defined value.
    raster::Pixmap takePixmap(int width, int height)
    {
        const auto same = std::find_if(pixmaps_.begin(), pixmaps_.end(), [&](const raster::Pixmap& p) {
            return p.width() == width && p.height() == height;
        });
        if (same == pixmaps_.end())
            return raster::Pixmap::forOverwrite(width, height);
        raster::Pixmap p = std::move(*same);
        pixmaps_.erase(same);
        return p;
    }
    // Never allocates, so destructors may call it.
    void give(raster::Pixmap&& p) noexcept
    {
        if (p.empty())
            return;
        if (pixmaps_.size() == kKeptPixmaps)
            pixmaps_.erase(pixmaps_.begin());
        pixmaps_.push_back(std::move(p));
        p = raster::Pixmap();
    }

private:
    BufferPool()
    {
        bytes_.reserve(kKeptBuffers);
        pixmaps_.reserve(kKeptPixmaps);
    }
    void give(std::unique_ptr<Bytes> b) noexcept
    {
        if (bytes_.size() < kKeptBuffers)
            bytes_.push_back(std::move(b));
    }

    static constexpr std::size_t kKeptBuffers = 2; // A and B of one redraw
    static constexpr std::size_t kKeptPixmaps = 3; // A, B and the picture
    std::vector<std::unique_ptr<Bytes>> bytes_;
    std::vector<raster::Pixmap> pixmaps_;
    std::weak_ptr<Bytes> latest_;
    std::unique_ptr<std::uint8_t[]> chunk_;
};

// ---- reading files ----

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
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
    static FileReader reader;
    return reader;
}

// Reads until `n` bytes are in or the file ends; returns how many came.
std::size_t readFully(int fd, std::uint8_t* into, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, into + got, n - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw EReadError();
        }
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// For a file that reports no size: reads on after the bytes already in
// `bytes` to its end within `limit`; false when it holds more.
template <class Buffer>
bool readToEnd(int fd, Buffer& bytes, std::size_t limit)
{
    std::size_t got = bytes.size();
    for (;;) {
        // One more than the limit tells a file of exactly `limit` bytes from
        // a longer one; some pseudo-files only read in whole records.
        bytes.resize(std::min(limit + 64, std::max<std::size_t>(got * 2, 65536)));
        const std::size_t n = readFully(fd, bytes.data() + got, bytes.size() - got);
        got += n;
        if (got < bytes.size())
            break;
        if (got > limit)
            return false;
    }
    bytes.resize(got);
    return got <= limit;
}

// One read-only open, checked; `size` is what fstat reports.
FileDescriptor openChecked(const std::string& fullPath, std::size_t& size)
{
    // O_NONBLOCK so that a FIFO or a device cannot stall the window in open().
    FileDescriptor fd(::open(fullPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        failOpen(fullPath, errno);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        failOpen(fullPath, errno);
    if (S_ISDIR(st.st_mode))
        failOpen(fullPath, EISDIR);
    if (!S_ISREG(st.st_mode))
        failOpen(fullPath, EINVAL);
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxImageFileSize)
        failOpen(fullPath, EFBIG);
    // Advisory only: a process holding an exclusive flock() on the file (as
    // a writer that wants to be alone may take) makes this open fail;
    // writers that take no lock are not kept out, which is why the bytes are
    // copied before the load returns.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
        failOpen(fullPath, errno);
    size = static_cast<std::size_t>(st.st_size);
    return fd;
}

// Enough to tell a bitmap from anything else: the decode of a file that
// does not begin with "BM" fails the same whatever follows.
constexpr std::size_t kSignatureRead = 64 << 10;

bool hasSignature(const std::uint8_t* bytes, std::size_t n)
{
    return n >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

template <class Buffer>
void readOpened(const std::string& fullPath, int fd, std::size_t size, Buffer& bytes)
{
    bytes.clear(); // a reused buffer that must grow copies nothing
    if (size > 0) {
        // Exactly the size fstat gave: what the file held when it was opened.
        // A file cut short meanwhile yields fewer bytes, which the decoder
        // reports as too short.
        bytes.resize(size);
        const std::size_t first = std::min(size, kSignatureRead);
        std::size_t got = readFully(fd, bytes.data(), first);
        if (got == first && hasSignature(bytes.data(), got))
            got += readFully(fd, bytes.data() + got, size - got);
        bytes.resize(got);
        return;
    }
    // A pseudo-file reports no size and may still yield bytes, some (under
    // /proc) almost without end.
    bytes.resize(kSignatureRead);
    const std::size_t got = readFully(fd, bytes.data(), kSignatureRead);
    bytes.resize(got);
    if (got < kSignatureRead || !hasSignature(bytes.data(), got))
        return;
    if (!readToEnd(fd, bytes, static_cast<std::size_t>(kMaxImageFileSize)))
        failOpen(fullPath, EFBIG);
}

// Reads a file of previous.size() bytes through a small buffer; null when
// they are exactly previous's, else a buffer of their own.
std::shared_ptr<Bytes> readUnlessSame(int fd, const Bytes& previous)
{
    BufferPool& pool = BufferPool::instance();
    std::uint8_t* chunk = pool.chunk();
    const std::size_t size = previous.size();
    for (std::size_t at = 0; at < size;) {
        const std::size_t want = std::min(BufferPool::kChunkBytes, size - at);
        const std::size_t got = readFully(fd, chunk, want);
        if (got == want && std::memcmp(chunk, previous.data() + at, got) == 0) {
            at += got;
            continue;
        }
        std::shared_ptr<Bytes> own = pool.takeBytes();
        own->clear();
        own->resize(size);
        std::memcpy(own->data(), previous.data(), at);
        std::memcpy(own->data() + at, chunk, got);
        std::size_t total = at + got;
        if (got == want)
            total += readFully(fd, own->data() + total, size - total);
        own->resize(total);
        return own;
    }
    return nullptr;
}

// The file's bytes as they are now. The two loads of a redraw usually read
// the same bytes: the second then shares the first one's buffer.
std::shared_ptr<Bytes> snapshotOf(const std::string& fullPath)
{
    BufferPool& pool = BufferPool::instance();
    if (const FileReader& reader = currentReader()) {
        const std::vector<std::uint8_t> read = reader(fullPath);
        std::shared_ptr<Bytes> bytes = pool.takeBytes();
        bytes->assign(read.begin(), read.end());
        return bytes;
    }
    std::size_t size = 0;
    const FileDescriptor fd = openChecked(fullPath, size);
    std::shared_ptr<Bytes> bytes = pool.latest();
    if (size > 0 && bytes && bytes->size() == size) {
        if (std::shared_ptr<Bytes> changed = readUnlessSame(fd.get(), *bytes))
            bytes = std::move(changed);
    } else {
        bytes = pool.takeBytes();
        readOpened(fullPath, fd.get(), size, *bytes);
    }
    pool.setLatest(bytes);
    return bytes;
}

} // namespace

std::vector<std::uint8_t> readWholeFile(const std::string& fullPath)
{
    std::size_t size = 0;
    const FileDescriptor fd = openChecked(fullPath, size);
    std::vector<std::uint8_t> bytes;
    readOpened(fullPath, fd.get(), size, bytes);
    return bytes;
}

FileReader setFileReader(FileReader reader)
{
    return std::exchange(currentReader(), std::move(reader));
}

// ---- TBitmap ----

// The file's bytes as they were at the load, and which rows are decoded.
struct TBitmap::Pending {
    std::shared_ptr<const Bytes> bytes;
    raster::BmpDecoder decoder;
    std::vector<bool> decoded;
    int left;

    Pending(std::shared_ptr<const Bytes> b, raster::BmpDecoder d)
        : bytes(std::move(b)), decoder(std::move(d)), decoded(static_cast<std::size_t>(decoder.height()), false),
          left(decoder.height())
    {
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
};

TBitmap::TBitmap() = default;

TBitmap::~TBitmap()
{
    pending_.reset();
    BufferPool::instance().give(std::move(image_));
}

const raster::Pixmap& TBitmap::withRows(raster::RowRange rows) const
{
    if (!pending_ || rows.empty())
        return image_;
    Pending& p = *pending_;
    const int top = std::max(rows.top, 0);
    const int bottom = std::min(rows.bottom, image_.height());
    for (int y = top; y < bottom;) {
        if (p.decoded[static_cast<std::size_t>(y)]) {
            ++y;
            continue;
        }
        int end = y + 1;
        while (end < bottom && !p.decoded[static_cast<std::size_t>(end)])
            ++end;
        p.decoder.decodeRows(image_, y, end);
        std::fill(p.decoded.begin() + y, p.decoded.begin() + end, true);
        p.left -= end - y;
        y = end;
    }
    if (p.left == 0)
        pending_.reset();
    return image_;
}

const raster::Pixmap& TBitmap::Image() const
{
    return withRows({0, image_.height()});
}

raster::Pixmap& TBitmap::writable()
{
    Image();
    return image_;
}

void TBitmap::setSize(int width, int height)
{
    raster::Pixmap resized = BufferPool::instance().takePixmap(width, height);
    std::fill_n(resized.data(), static_cast<std::size_t>(resized.width()) * static_cast<std::size_t>(resized.height()),
                raster::kWhite);
    raster::drawKeyed(resized, 0, 0, withRows(raster::rowsReadByDraw(resized, 0, 0, image_)));
    pending_.reset();
    BufferPool::instance().give(std::exchange(image_, std::move(resized)));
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

    std::shared_ptr<const Bytes> bytes = snapshotOf(path.string());
    if (bytes->empty()) {
        pending_.reset();
        BufferPool::instance().give(std::exchange(image_, raster::Pixmap()));
        return;
    }
    std::optional<raster::BmpDecoder> decoder;
    try {
        decoder.emplace(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
    } catch (const raster::DecodeError& e) {
        if (e.kind() == raster::DecodeErrorKind::TooShort)
            throw EReadError();
        throw EInvalidGraphic();
    }

    pending_.reset();
    BufferPool::instance().give(std::exchange(image_, raster::Pixmap()));
    image_ = BufferPool::instance().takePixmap(decoder->width(), decoder->height());
    if (!decoder->rowsIndependent()) {
        // Compressed rows depend on all before them: decoded whole, now.
        decoder->decodeRows(image_, 0, image_.height());
        return;
    }
    pending_ = std::make_unique<Pending>(std::move(bytes), std::move(*decoder));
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
