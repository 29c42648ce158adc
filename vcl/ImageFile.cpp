#include "vcl/ImageFile.h"

#include "vcl/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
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
// RLE data is read in steps of this many bytes and decoded as they come:
// far more than its longest command, and small enough to stay in the cache
// from the read to the decode. A load reads less than one step past the
// end-of-bitmap command.
constexpr std::size_t kRleReadStep = std::size_t{256} << 10;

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

// What says that a file still holds the bytes it held. The descriptor pins
// the file itself, so its identity cannot change; a write or a truncation
// moves the modification time, and one that puts that time back still moves
// the change time. Unlinking the name (a removal, a rename over it) moves
// the change time too but leaves the bytes: a changed link count excuses it.
struct Version {
    off_t size;
    timespec modified;
    timespec changed;
    nlink_t links;

    explicit Version(const struct stat& st)
        : size(st.st_size), modified(st.st_mtim), changed(st.st_ctim), links(st.st_nlink)
    {
    }
    bool holdsTheBytesOf(const Version& then) const
    {
        const auto same = [](timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return size == then.size && same(modified, then.modified) &&
               (links != then.links || same(changed, then.changed));
    }
};

class PosixFile final : public FileSource {
public:
    PosixFile(int fd, const struct stat& st)
        // A pseudo-file reports 0 bytes, as an empty file does: neither is
        // known until read.
        : fd_(fd), size_(st.st_size > 0 ? std::optional<std::uint64_t>(st.st_size) : std::nullopt),
          opened_(st)
    {
    }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;
    ~PosixFile() override { ::close(fd_); }

    std::optional<std::uint64_t> size() const override { return size_; }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
    {
        std::size_t got = 0;
        while (got < n) {
            const std::uint64_t at = offset + got;
            if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
                break; // no file reaches that far
            const ssize_t r = ::pread(fd_, into + got, n - got, static_cast<off_t>(at));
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
    void checkUnchanged() const override
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !Version(st).holdsTheBytesOf(opened_))
            throw EReadError();
    }

private:
    int fd_;
    std::optional<std::uint64_t> size_;
    Version opened_;
};

// O_NONBLOCK so that a FIFO or a device cannot stall the window in open().
int openReadOnly(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        failOpen(name, errno);
    return fd;
}

// Only a regular file is read: a folder fails as the system says, anything
// else as an invalid argument.
void requireRegularFile(const std::string& name, const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        failOpen(name, EISDIR);
    if (!S_ISREG(st.st_mode))
        failOpen(name, EINVAL);
}

// Advisory only: a writer that holds an exclusive flock() on the file keeps
// the load out; writers that take no lock are not kept out, and the version
// check is what catches them.
void lockShared(const std::string& name, int fd)
{
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        failOpen(name, errno);
}

// The seam's function, copied out under the lock so that setting another
// cannot destroy it during a load.
struct OpenerSlot {
    std::mutex lock;
    std::shared_ptr<const FileOpener> opener;
};

OpenerSlot& openerSlot()
{
    static OpenerSlot slot;
    return slot;
}

std::unique_ptr<FileSource> openForLoad(const std::string& name)
{
    OpenerSlot& slot = openerSlot();
    std::shared_ptr<const FileOpener> opener;
    {
        const std::lock_guard hold(slot.lock);
        opener = slot.opener;
    }
    return opener ? (*opener)(name) : openFile(name);
}

// The first bytes of the file, up to kHeadBytes; empty for a zero-byte file.
raster::Bytes readHead(FileSource& file)
{
    const std::optional<std::uint64_t> reported = file.size();
    raster::Bytes head(reported ? static_cast<std::size_t>(std::min<std::uint64_t>(*reported, kHeadBytes))
                                : kHeadBytes);
    head.resize(file.readAt(0, head.data(), head.size()));
    return head;
}

// The headers in `head` checked against the file's length, the platform's
// error for each way they fail.
raster::BmpDecoder checkHeaders(const raster::Bytes& head, std::optional<std::uint64_t> length)
{
    try {
        return raster::BmpDecoder(std::span<const std::uint8_t>(head.data(), head.size()), length);
    } catch (const raster::DecodeError& e) {
        if (e.kind() == raster::DecodeErrorKind::TooShort)
            throw EReadError();
        throw EInvalidGraphic();
    }
}

} // namespace

std::unique_ptr<FileSource> openFile(const std::string& name)
{
    const int fd = openReadOnly(name);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        failOpen(name, error);
    }
    auto opened = std::make_unique<PosixFile>(fd, st);
    requireRegularFile(name, st);
    lockShared(name, fd);
    return opened;
}

FileOpener setFileOpener(FileOpener opener)
{
    auto next = opener ? std::make_shared<const FileOpener>(std::move(opener)) : nullptr;
    OpenerSlot& slot = openerSlot();
    std::shared_ptr<const FileOpener> previous;
    {
        const std::lock_guard hold(slot.lock);
        previous = std::exchange(slot.opener, std::move(next));
    }
    return previous ? *previous : FileOpener();
}

// ---- LoadedBmp ----

LoadedBmp::LoadedBmp(std::unique_ptr<FileSource> file, raster::BmpDecoder decoder, raster::Bytes head,
                     std::optional<std::uint64_t> length)
    : file_(std::move(file)), decoder_(std::move(decoder)), head_(std::move(head)), length_(length)
{
}

LoadedBmp::~LoadedBmp() = default;

std::unique_ptr<LoadedBmp> LoadedBmp::load(const std::string& name)
{
    std::unique_ptr<FileSource> file = openForLoad(name);
    raster::Bytes head = readHead(*file);
    // Headers read while the file was being written may be neither version.
    file->checkUnchanged();
    if (head.empty())
        return nullptr; // a zero-byte file is an empty image
    // A read that came short found the end: the file's length is known then.
    const std::optional<std::uint64_t> reported = file->size();
    const std::uint64_t asked = std::min<std::uint64_t>(reported.value_or(kHeadBytes), kHeadBytes);
    const std::optional<std::uint64_t> length = head.size() < asked ? head.size() : reported;
    raster::BmpDecoder decoder = checkHeaders(head, length);
    std::unique_ptr<LoadedBmp> loaded(new LoadedBmp(std::move(file), std::move(decoder), std::move(head), length));
    if (!loaded->decoder_.rowsIndependent())
        loaded->decodeRleData();
    else if (!reported)
        loaded->readRowsOfPseudoFile();
    return loaded;
}

std::size_t LoadedBmp::readFrom(std::uint64_t offset, std::uint8_t* into, std::size_t n, bool& read)
{
    if (length_)
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *length_ > offset ? *length_ - offset : 0));
    std::size_t got = 0;
    if (offset < head_.size()) {
        got = std::min<std::size_t>(n, head_.size() - static_cast<std::size_t>(offset));
        std::memcpy(into, head_.data() + offset, got);
    }
    // A head shorter than it was asked to be ended with the file.
    if (got < n && head_.size() == kHeadBytes) {
        got += file_->readAt(offset + got, into + got, n - got);
        read = true;
    }
    return got;
}

void LoadedBmp::bytesAt(std::uint64_t offset, std::uint8_t* into, std::size_t n, bool& read)
{
    if (readFrom(offset, into, n, read) != n)
        throw EReadError(); // the headers promised them
}

void LoadedBmp::decodeRleData()
{
    // Compressed rows depend on all before them: read to the end of the data
    // and decoded whole, now, in steps of one buffer: the data is never
    // whole in memory.
    const std::uint64_t offset = decoder_.pixelOffset();
    const std::uint64_t end = std::min(length_.value_or(raster::kMaxBmpFileBytes), raster::kMaxBmpFileBytes);
    const std::uint64_t limit = std::min(end > offset ? end - offset : 0, decoder_.rleDataBound());
    raster::Bytes data(static_cast<std::size_t>(std::min<std::uint64_t>(limit, kRleReadStep)));
    raster::BmpDecoder::RleCursor cursor;
    std::uint64_t taken = 0;
    std::size_t kept = 0; // a command the last step cut, moved to the front
    bool read = false;
    while (!cursor.done) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - taken, data.size() - kept));
        const std::size_t n = want > 0 ? readFrom(offset + taken, data.data() + kept, want, read) : 0;
        taken += n;
        if (taken == 0)
            throw EReadError();
        if (whole_.empty())
            whole_ = raster::Pixmap::forOverwrite(width(), height());
        const bool last = n < want || taken == limit;
        const std::size_t used =
            decoder_.decodeRle(std::span<const std::uint8_t>(data.data(), kept + n), whole_, cursor, last);
        if (last)
            break;
        kept = kept + n - used;
        std::memmove(data.data(), data.data() + used, kept);
    }
    if (read)
        file_->checkUnchanged();
    file_.reset();
    head_ = {};
}

void LoadedBmp::readRowsOfPseudoFile()
{
    // A pseudo-file cannot be trusted to read the same twice: the rows its
    // headers need are read now, each byte once, and none past them.
    const std::uint64_t offset = decoder_.pixelOffset();
    rows_.resize(static_cast<std::size_t>(decoder_.rowsEnd() - offset));
    bool read = false;
    bytesAt(offset, rows_.data(), rows_.size(), read);
    if (read)
        file_->checkUnchanged();
    file_.reset();
    head_ = {};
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
    bool read = false;
    for (int y = area.top; y < area.bottom;) {
        const int last = std::min<int>(area.bottom, y + perRead) - 1;
        const std::uint64_t low = std::min(d.rowOffset(y), d.rowOffset(last));
        const std::size_t span = stride * static_cast<std::size_t>(last - y) + bytes;
        band.resize(span);
        bytesAt(d.pixelOffset() + low + column, band.data(), span, read);
        for (; y <= last; ++y)
            d.decodeRowPixels(band.data() + (d.rowOffset(y) - low), out.row(y - area.top), out.width());
    }
    // Rows read now belong with the headers only if the file is as it was.
    if (read)
        file_->checkUnchanged();
    return out;
}

} // namespace vcl
