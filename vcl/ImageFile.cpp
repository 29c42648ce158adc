#include "vcl/ImageFile.h"

#include "FileChanged.h"
#include "LoadedBmp.h"
#include "vcl/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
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
// from the read to the decode. A decode reads less than one step past the
// end-of-bitmap command, or past the area's top row.
constexpr std::size_t kRleReadStep = std::size_t{256} << 10;
// The most pixel data a load holds in memory, where a file's times cannot
// yet show a later save: a picture of a few MiB is read whole as fast as it
// is waited for.
constexpr std::uint64_t kHeldAtMost = std::uint64_t{16} << 20;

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
// Changes of the times alone (touch, chmod, an extended attribute) count as
// writes: the redraw reads the file again.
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
    // A write gives the file the time of its tick: one that comes after
    // this version shows in the times only if this version's tick is over.
    // Times without nanoseconds are taken as whole seconds (or FAT's two):
    // three seconds covers them and a clock that lags. Finer times need a
    // few ticks of the kernel's clock; 300 ms also outlasts the pause of a
    // writer that has cut the file and not yet written it (ImageMagick
    // encodes between the two), so that such a file counts as being saved.
    bool laterWritesShow() const
    {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const bool wholeSeconds = changed.tv_nsec == 0 && modified.tv_nsec == 0;
        const std::int64_t tick = wholeSeconds ? 3'000'000'000 : 300'000'000;
        const std::int64_t age = (std::int64_t{now.tv_sec} - changed.tv_sec) * 1'000'000'000 + now.tv_nsec - changed.tv_nsec;
        return age >= tick;
    }
};

// What a read gave, to tell later whether the file still gives it.
std::uint64_t fingerprint(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t h = n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        h = (h ^ word) * 0x9E3779B97F4A7C15u;
        h ^= h >> 29;
    }
    for (; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001B3u;
    return h;
}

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
        const std::size_t got = read(offset, into, n);
        if (size_)
            reads_.push_back({offset, got, fingerprint(into, got)});
        return got;
    }
    void checkUnchanged() const override
    {
        Version now = current();
        if (now.holdsTheBytesOf(opened_))
            return;
        // Times that moved over bytes left alone (touch, chmod, chown, an
        // extended attribute, a rename) are told apart by the bytes: every
        // read so far, read again, gives what it gave. A write during the
        // first reads would have to tear the second ones the same way. The
        // file is then taken to be at its new version.
        if (!size_ || now.size != opened_.size || !readsGiveTheSame())
            throw EFileChanged();
        opened_ = now;
    }
    bool showsLaterWrites() const override { return opened_.laterWritesShow(); }

private:
    struct Read {
        std::uint64_t offset;
        std::size_t bytes;
        std::uint64_t fingerprint;
    };

    std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t n) const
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
    Version current() const
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            throw EReadError();
        return Version(st);
    }
    bool readsGiveTheSame() const
    {
        std::vector<std::uint8_t> again;
        for (const Read& r : reads_) {
            again.resize(r.bytes);
            if (read(r.offset, again.data(), r.bytes) != r.bytes || fingerprint(again.data(), r.bytes) != r.fingerprint)
                return false;
        }
        return true;
    }

    int fd_;
    std::optional<std::uint64_t> size_;
    mutable Version opened_;
    std::vector<Read> reads_;
};

// Another process's lease or exclusive lock is let go of within
// milliseconds when its holder answers; one that does not is the error,
// before the window has waited noticeably long.
class Patience {
public:
    // Whether to try again after `error`, having waited a little.
    bool waitedAfter(int error)
    {
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() + pause_ > end_)
            return false;
        std::this_thread::sleep_for(pause_);
        pause_ = std::min<std::chrono::microseconds>(pause_ * 2, std::chrono::milliseconds(50));
        return true;
    }

private:
    std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::chrono::microseconds pause_{500};
};

// O_NONBLOCK so that a FIFO or a device cannot stall the window in open().
// A lease makes such an open fail while the kernel asks its holder to let
// go: the open is tried again until it has.
int openReadOnly(const std::string& name, Patience& patience)
{
    for (;;) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        const int error = errno;
        if (error != EINTR && !patience.waitedAfter(error))
            failOpen(name, error);
    }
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
// the load out until it lets go; writers that take no lock are not kept out,
// and the version check is what catches them.
void lockShared(const std::string& name, int fd, Patience& patience)
{
    while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EINTR && !patience.waitedAfter(error))
            failOpen(name, error);
    }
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

// Waits, watching the file, until its times can show a later save (for
// whole seconds, a third of a second at most): a file that moves on
// meanwhile is read again.
void waitForTheTick(FileSource& file)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(350);
    while (!file.showsLaterWrites() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        file.checkUnchanged();
    }
}

} // namespace

std::unique_ptr<FileSource> openFile(const std::string& name)
{
    Patience patience;
    const int fd = openReadOnly(name, patience);
    struct stat st {};
    const auto check = [&](bool done) {
        if (!done) {
            const int error = errno;
            ::close(fd);
            failOpen(name, error);
        }
    };
    check(::fstat(fd, &st) == 0);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        requireRegularFile(name, st);
    }
    try {
        lockShared(name, fd, patience);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // The version is the one the lock's holder left.
    check(::fstat(fd, &st) == 0);
    return std::make_unique<PosixFile>(fd, st);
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
    // A file found empty or cut short within its times' last tick may be a
    // save that has cut it and not yet written it whole (cp, most editors).
    if (head.empty()) {
        waitForTheTick(*file);
        return nullptr; // a zero-byte file is an empty image
    }
    // A read that came short found the end: the file's length is known then.
    const std::optional<std::uint64_t> reported = file->size();
    const std::uint64_t asked = std::min<std::uint64_t>(reported.value_or(kHeadBytes), kHeadBytes);
    const std::optional<std::uint64_t> length = head.size() < asked ? head.size() : reported;
    std::optional<raster::BmpDecoder> checked;
    try {
        checked.emplace(checkHeaders(head, length));
    } catch (const EReadError&) {
        waitForTheTick(*file);
        throw;
    }
    raster::BmpDecoder decoder = std::move(*checked);
    std::unique_ptr<LoadedBmp> loaded(new LoadedBmp(std::move(file), std::move(decoder), std::move(head), length));
    // Pixel data read now is held in memory: more than a few MiB of it
    // waits instead, for the times to be able to show a later save.
    if (reported && loaded->dataEnd() - loaded->decoder_.pixelOffset() > kHeldAtMost)
        waitForTheTick(*loaded->file_);
    if (!reported || !loaded->file_->showsLaterWrites())
        loaded->readDataNow(!reported);
    return loaded;
}

std::uint64_t LoadedBmp::dataEnd() const
{
    if (decoder_.rowsIndependent())
        return decoder_.rowsEnd();
    // RLE data also ends where the decoder stops taking it (its bound).
    const std::uint64_t offset = decoder_.pixelOffset();
    const std::uint64_t end = std::min(length_.value_or(raster::kMaxBmpFileBytes), raster::kMaxBmpFileBytes);
    return std::max(offset, end);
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
    if (readFrom(offset, into, n, read) == n)
        return;
    // A file cut by a save that is still going on is read again.
    if (read)
        file_->checkUnchanged();
    throw EReadError(); // the headers promised them
}

void LoadedBmp::readDataNow(bool pseudo)
{
    // Uncompressed rows in one read, as a reader of the whole file has them;
    // RLE data in steps, as far as the decoder takes it, walked through
    // without a pixel. A pseudo-file cannot be trusted to read the same
    // twice: it is read each byte once, and none past what the data needs.
    const std::uint64_t offset = decoder_.pixelOffset();
    bool read = false;
    // What changed since the headers' read and left them alone is this
    // read's version.
    if (!pseudo)
        file_->checkUnchanged();
    if (decoder_.rowsIndependent()) {
        data_.resize(static_cast<std::size_t>(decoder_.rowsEnd() - offset));
        bytesAt(offset, data_.data(), data_.size(), read);
    } else {
        const std::uint64_t limit = dataEnd() - offset;
        raster::Pixmap none;
        raster::BmpDecoder::RleCursor cursor;
        std::size_t walked = 0;
        while (!cursor.done && data_.size() < limit) {
            const std::size_t have = data_.size();
            data_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, have + kRleReadStep)));
            const std::size_t n = readFrom(offset + have, data_.data() + have, data_.size() - have, read);
            data_.resize(have + n);
            const bool last = n == 0 || data_.size() == limit;
            walked += decoder_.decodeRle(std::span<const std::uint8_t>(data_.data() + walked, data_.size() - walked),
                                         none, {0, 0, 0, 0}, cursor, last);
            if (last)
                break;
        }
        if (data_.empty())
            throw EReadError();
    }
    // The headers read again after the data say that they are its headers;
    // the data read again, that no save tore it where the times cannot tell.
    if (read && !pseudo) {
        raster::Bytes again(head_.size());
        if (file_->readAt(0, again.data(), again.size()) != again.size() || again != head_)
            throw EFileChanged();
        std::vector<std::uint8_t> data(data_.size());
        if (file_->readAt(offset, data.data(), data.size()) != data.size() || data != data_)
            throw EFileChanged();
    }
    if (read)
        file_->checkUnchanged();
    file_.reset();
    head_ = {};
}

void LoadedBmp::decodeRle(raster::Rect area, raster::Pixmap& out)
{
    raster::BmpDecoder::RleCursor cursor;
    if (!file_) {
        decoder_.decodeRle(std::span<const std::uint8_t>(data_.data(), data_.size()), out, area, cursor, true);
        return;
    }
    // Compressed rows depend on all before them: read from the start of the
    // data to the area's top row, in steps of one buffer, decoded as they
    // come, the data never whole in memory; from the version that holds the
    // earlier reads' bytes.
    file_->checkUnchanged();
    const std::uint64_t offset = decoder_.pixelOffset();
    const std::uint64_t limit = dataEnd() - offset;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(std::min<std::uint64_t>(limit, kRleReadStep)));
    std::uint64_t taken = 0;
    std::size_t kept = 0; // a command the last step cut, moved to the front
    bool read = false;
    while (!cursor.done) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - taken, data.size() - kept));
        const std::size_t n = want > 0 ? readFrom(offset + taken, data.data() + kept, want, read) : 0;
        taken += n;
        if (taken == 0) {
            if (read)
                file_->checkUnchanged();
            throw EReadError();
        }
        const bool last = n < want || taken == limit;
        const std::size_t used =
            decoder_.decodeRle(std::span<const std::uint8_t>(data.data(), kept + n), out, area, cursor, last);
        if (last)
            break;
        kept = kept + n - used;
        std::memmove(data.data(), data.data() + used, kept);
    }
    // Data read now belongs with the headers only if the file is as it was.
    if (read)
        file_->checkUnchanged();
}

raster::Pixmap LoadedBmp::decode(raster::Rect area)
{
    raster::Pixmap out = raster::Pixmap::forOverwrite(static_cast<int>(area.width()), static_cast<int>(area.height()));
    if (out.empty())
        return out;
    if (!decoder_.rowsIndependent()) {
        decodeRle(area, out);
        return out;
    }
    const raster::BmpDecoder& d = decoder_;
    const std::size_t column = d.columnOffset(area.left);
    const std::size_t bytes = d.bytesFor(out.width());
    if (!file_) {
        for (int y = area.top; y < area.bottom; ++y)
            d.decodeRowPixels(data_.data() + d.rowOffset(y) + column, out.row(y - area.top), out.width());
        return out;
    }
    // Rows close together come in bands of one read each; a row far from
    // the next in one read of its own. A change since the earlier reads
    // that left their bytes alone is the version these rows are read from.
    file_->checkUnchanged();
    const std::size_t stride = d.stride();
    const int perRead = stride - bytes <= kJoinGap ? std::max<int>(1, static_cast<int>(kBandBytes / stride)) : 1;
    std::vector<std::uint8_t> band;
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
