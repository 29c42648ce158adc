#include "vcl/ImageFile.h"

#include "vcl/Errors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8, "pixels may start past 2 GiB: the build sets _FILE_OFFSET_BITS=64");

namespace vcl {

namespace {

// Every header, the masks and a colour table of 256 entries fit in this
// much: a shorter read means the file ended.
constexpr std::size_t kHeadBytes = 4096;
// Rows whose wanted bytes lie closer together than this come in one read:
// copying the gap costs less than another system call.
constexpr std::size_t kJoinGap = 8192;
constexpr std::size_t kBandBytes = std::size_t{256} << 10;

constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();

// The full path for the dialog where the working folder has one, else the
// name as given.
std::string fullPath(const std::string& name)
{
    if (!name.empty() && name.front() == '/')
        return name;
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd)
        return name;
    std::string path = cwd.get();
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + name;
}

[[noreturn]] void failOpen(const std::string& name, int error)
{
    throw EFOpenError(fullPath(name), systemErrorMessage(error));
}

class PosixFile final : public FileSource {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;
    ~PosixFile() override { ::close(fd_); }

    void setSize(std::uint64_t size) { size_ = size; }
    std::uint64_t size() const override { return size_; }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
    {
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd_, into + got, n - got, static_cast<off_t>(offset + got));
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

private:
    int fd_;
    std::uint64_t size_ = 0;
};

class MemoryFile final : public FileSource {
public:
    explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
    {
        if (offset >= bytes_.size())
            return 0;
        const std::size_t got = std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(into, bytes_.data() + offset, got);
        return got;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

FileOpener& currentOpener()
{
    static FileOpener opener;
    return opener;
}

// Exactly `n` bytes from `offset`, or the read error: the headers promised them.
void readExactly(FileSource& file, std::uint64_t offset, std::uint8_t* into, std::size_t n)
{
    if (file.readAt(offset, into, n) != n)
        throw EReadError();
}

} // namespace

std::unique_ptr<FileSource> openFile(const std::string& name)
{
    // O_NONBLOCK so that a FIFO or a device cannot stall the window in open().
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        failOpen(name, errno);
    auto opened = std::make_unique<PosixFile>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        failOpen(name, errno);
    opened->setSize(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
    if (S_ISDIR(st.st_mode))
        failOpen(name, EISDIR);
    if (!S_ISREG(st.st_mode))
        failOpen(name, EINVAL);
    // Advisory only: a writer that holds an exclusive flock() on the file
    // keeps the load out; writers that take no lock are not kept out.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        failOpen(name, errno);
    return opened;
}

std::unique_ptr<FileSource> fileHolding(std::vector<std::uint8_t> bytes)
{
    return std::make_unique<MemoryFile>(std::move(bytes));
}

FileOpener setFileOpener(FileOpener opener)
{
    return std::exchange(currentOpener(), std::move(opener));
}

// ---- LoadedBmp ----

LoadedBmp::LoadedBmp(std::unique_ptr<FileSource> file, raster::BmpDecoder decoder)
    : file_(std::move(file)), decoder_(std::move(decoder))
{
}

std::unique_ptr<LoadedBmp> LoadedBmp::load(const std::string& name)
{
    std::unique_ptr<FileSource> file = currentOpener() ? currentOpener()(name) : openFile(name);
    const std::uint64_t reported = file->size();
    std::array<std::uint8_t, kHeadBytes> head;
    const std::size_t asked = reported > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(reported, kHeadBytes))
                                           : kHeadBytes;
    const std::size_t got = file->readAt(0, head.data(), asked);
    if (got == 0)
        return nullptr; // a zero-byte file is an empty image
    // A read that came short found the end: the file's length is known then.
    const bool inHead = got < kHeadBytes;
    const std::uint64_t length = got < asked ? got : reported > 0 ? reported : kUnknownSize;

    std::optional<raster::BmpDecoder> decoder;
    try {
        decoder.emplace(std::span<const std::uint8_t>(head.data(), got), length);
    } catch (const raster::DecodeError& e) {
        if (e.kind() == raster::DecodeErrorKind::TooShort)
            throw EReadError();
        throw EInvalidGraphic();
    }
    std::unique_ptr<LoadedBmp> loaded(new LoadedBmp(std::move(file), std::move(*decoder)));
    LoadedBmp& l = *loaded;
    const std::uint64_t offset = l.decoder_.pixelOffset();

    if (!l.decoder_.rowsIndependent()) {
        // Compressed rows depend on all before them: read to the end of the
        // data and decoded whole, now.
        const std::uint64_t end = std::min(length, raster::kMaxBmpFileBytes);
        const std::uint64_t limit = end > offset ? end - offset : 0;
        // One step's buffer, reused: the data is never whole in memory.
        raster::Bytes data(static_cast<std::size_t>(std::min<std::uint64_t>(limit, kRleReadStep)));
        raster::BmpDecoder::RleCursor cursor;
        std::uint64_t read = 0;
        std::size_t kept = 0; // a command the last step cut, moved to the front
        while (!cursor.done) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - read, data.size() - kept));
            const std::size_t n = want > 0 ? l.file_->readAt(offset + read, data.data() + kept, want) : 0;
            read += n;
            if (read == 0)
                throw EReadError();
            if (l.whole_.empty())
                l.whole_ = raster::Pixmap::forOverwrite(l.width(), l.height());
            const bool last = n < want || read == limit;
            const std::size_t used =
                l.decoder_.decodeRle(std::span<const std::uint8_t>(data.data(), kept + n), l.whole_, cursor, last);
            if (last)
                break;
            kept = kept + n - used;
            std::memmove(data.data(), data.data() + used, kept);
        }
        l.file_.reset();
        return loaded;
    }

    if (reported == 0) {
        // A pseudo-file cannot be trusted to read the same twice: the rows
        // its headers need are read now, and no byte past them.
        const std::uint64_t need = l.decoder_.rowsEnd() - offset;
        l.rows_.resize(static_cast<std::size_t>(need));
        if (inHead)
            std::memcpy(l.rows_.data(), head.data() + offset, static_cast<std::size_t>(need));
        else
            readExactly(*l.file_, offset, l.rows_.data(), static_cast<std::size_t>(need));
        l.file_.reset();
    }
    return loaded;
}

raster::Pixmap LoadedBmp::decode(raster::Rect area)
{
    raster::Pixmap out = raster::Pixmap::forOverwrite(static_cast<int>(area.width()), static_cast<int>(area.height()));
    if (out.empty())
        return out;
    const raster::BmpDecoder& d = decoder_;
    const std::size_t column = d.columnOffset(area.left);
    const std::size_t bytes = d.bytesFor(out.width());
    if (!file_) {
        for (int y = area.top; y < area.bottom; ++y)
            d.decodeRowPixels(rows_.data() + d.rowOffset(y) + column, out.row(y - area.top), out.width());
        return out;
    }
    // Rows close together come in bands of one read each; a row far from
    // the next in one read of its own.
    const std::size_t stride = d.stride();
    const int perRead = stride - bytes <= kJoinGap ? std::max<int>(1, static_cast<int>(kBandBytes / stride)) : 1;
    raster::Bytes band;
    for (int y = area.top; y < area.bottom;) {
        const int last = std::min<int>(area.bottom, y + perRead) - 1;
        const std::uint64_t low = std::min(d.rowOffset(y), d.rowOffset(last));
        const std::size_t span = static_cast<std::size_t>(stride) * static_cast<std::size_t>(last - y) + bytes;
        band.resize(span);
        readExactly(*file_, d.pixelOffset() + low + column, band.data(), span);
        for (; y <= last; ++y)
            d.decodeRowPixels(band.data() + (d.rowOffset(y) - low), out.row(y - area.top), out.width());
    }
    return out;
}

} // namespace vcl
