// Loading a bitmap: the headers at the load, then only the bytes the picture
// needs, rows when first used; the pixels must be exactly the picture
// whatever reads them first, in whatever order.

#include "support.h"

#include "BmpBuilder.h"
#include "ModeFormulas.h"
#include "SaveInPlace.h"
#include "raster/Bmp.h"
#include "raster/CopyModes.h"
#include "raster/Draw.h"
#include "raster/Rop.h"
#include "vcl/Errors.h"
#include "vcl/Graphics.h"
#include "vcl/ImageFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace testsupport;

namespace {

struct Format {
    const char* name;
    std::uint16_t bitCount;
    std::uint32_t compression;
    bool topDown;
};

constexpr Format kFormats[] = {
    {"1 bit", 1, 0, false},   {"4 bits", 4, 0, false},        {"8 bits", 8, 0, false},
    {"16 bits", 16, 0, false}, {"24 bits", 24, 0, false},      {"24 bits top-down", 24, 0, true},
    {"32 bits", 32, 0, false}, {"8-bit RLE", 8, 1, false},
};

// A 37 x 29 picture of random pixels in `f`; odd sizes leave row padding.
// In a forked child: the address space it now uses plus `extra` bytes, as a
// hard limit; a child that cannot set it exits with status 3.
void limitAddressSpaceTo(rlim_t extra)
{
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
    const rlimit rl{limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0)
        ::_exit(3);
}

std::vector<std::uint8_t> randomFile(const Format& f)
{
    constexpr int kW = 37, kH = 29;
    std::mt19937 rng(f.bitCount * 31 + f.compression);
    bmptest::BmpFile file;
    file.width = kW;
    file.height = f.topDown ? -kH : kH;
    file.bitCount = f.bitCount;
    file.compression = f.compression;
    if (f.bitCount <= 8)
        for (int i = 0; i < (1 << f.bitCount); ++i)
            file.palette.push_back(rng() & 0xFFFFFFu);
    if (f.compression == 1) {
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW;) {
                const int run = std::min<int>(1 + static_cast<int>(rng() % 6), kW - x);
                file.pixels.push_back(static_cast<std::uint8_t>(run));
                file.pixels.push_back(static_cast<std::uint8_t>(rng()));
                x += run;
            }
            file.pixels.insert(file.pixels.end(), {0, 0});
        }
        file.pixels.insert(file.pixels.end(), {0, 1});
    } else {
        std::vector<bmptest::Bytes> rows(kH, bmptest::Bytes((kW * f.bitCount + 7) / 8));
        for (auto& row : rows)
            for (auto& b : row)
                b = static_cast<std::uint8_t>(rng());
        file.pixels = bmptest::rows(rows);
    }
    return bmptest::build(file);
}

Pixmap decoded(const std::vector<std::uint8_t>& bytes)
{
    return raster::decodeBmp(bytes);
}

// What a draw of `image` at (x, y) onto a white w x h canvas leaves.
Pixmap drawnOnWhite(const Pixmap& image, int w, int h, int x, int y)
{
    Pixmap out(w, h, raster::kWhite);
    raster::drawKeyed(out, x, y, image);
    return out;
}

// 8-bit RLE of short runs, ending with the end-of-bitmap command.
std::vector<std::uint8_t> rleFile(int w, int h)
{
    bmptest::BmpFile f;
    f.width = w;
    f.height = h;
    f.bitCount = 8;
    f.compression = 1;
    for (std::uint32_t i = 0; i < 256; ++i)
        f.palette.push_back((i * 0x030507u) & 0xFFFFFFu);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w;) {
            const int run = std::min(1 + (x + y) % 7, w - x);
            f.pixels.push_back(static_cast<std::uint8_t>(run));
            f.pixels.push_back(static_cast<std::uint8_t>(x * 3 + y));
            x += run;
        }
        f.pixels.insert(f.pixels.end(), {0, 0});
    }
    f.pixels.insert(f.pixels.end(), {0, 1});
    return bmptest::build(f);
}

// Dates the file a minute back, as a file saved a while ago is: a change
// now shows in its times even where they are as coarse as a clock tick.
void ageFile(const char* name)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, name, times, 0) != 0)
        qFatal("cannot date %s: %s", name, std::strerror(errno));
}

void saveInPlace(const char* name, const std::vector<std::uint8_t>& bytes)
{
    if (!testenv::saveInPlace(name, bytes))
        qFatal("cannot save %s in place: %s", name, std::strerror(errno));
}

// `bytes`, then zeros up to `size` bytes, written as a hole: no disk space.
void writeSparse(const char* name, const std::vector<std::uint8_t>& bytes, std::uint64_t size)
{
    writeBytes(QString::fromLatin1(name), bytes);
    if (::truncate(name, static_cast<off_t>(size)) != 0)
        qFatal("cannot extend %s: %s", name, std::strerror(errno));
}

// The reads a load made of its file, and the end of the furthest.
struct ReadLog {
    struct Read {
        std::uint64_t offset;
        std::size_t bytes;
    };
    std::uint64_t furthest = 0;
    std::vector<Read> reads;
};

class LoggedFile final : public vcl::FileSource {
public:
    LoggedFile(std::unique_ptr<vcl::FileSource> inner, std::shared_ptr<ReadLog> log)
        : inner_(std::move(inner)), log_(std::move(log))
    {
    }
    std::optional<std::uint64_t> size() const override { return inner_->size(); }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
    {
        const std::size_t got = inner_->readAt(offset, into, n);
        log_->furthest = std::max(log_->furthest, offset + got);
        log_->reads.push_back({offset, got});
        return got;
    }
    void checkUnchanged() const override { inner_->checkUnchanged(); }

private:
    std::unique_ptr<vcl::FileSource> inner_;
    std::shared_ptr<ReadLog> log_;
};

// A file that reports no size, as pseudo-files do (or, with `reported`,
// says it holds that many bytes): `head`, then `filler` over and over, to
// `length` bytes or without end.
class PseudoFile final : public vcl::FileSource {
public:
    PseudoFile(std::vector<std::uint8_t> head, std::optional<std::uint64_t> length,
               std::vector<std::uint8_t> filler = {0}, std::optional<std::uint64_t> reported = std::nullopt)
        : head_(std::move(head)), length_(length), filler_(std::move(filler)), reported_(reported)
    {
    }
    std::optional<std::uint64_t> size() const override { return reported_; }
    void checkUnchanged() const override {}
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
    {
        std::uint64_t end = offset + n;
        if (length_)
            end = std::min(end, *length_);
        for (std::uint64_t at = offset; at < end; ++at)
            into[static_cast<std::size_t>(at - offset)] =
                at < head_.size() ? head_[static_cast<std::size_t>(at)]
                                  : filler_[static_cast<std::size_t>((at - head_.size()) % filler_.size())];
        return end > offset ? static_cast<std::size_t>(end - offset) : 0;
    }

private:
    std::vector<std::uint8_t> head_;
    std::optional<std::uint64_t> length_;
    std::vector<std::uint8_t> filler_;
    std::optional<std::uint64_t> reported_;
};

// Every load of the scope opens its file through `opener`.
class Opening {
public:
    explicit Opening(vcl::FileOpener opener) : previous_(vcl::setFileOpener(std::move(opener))) {}
    ~Opening() { vcl::setFileOpener(previous_); }
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

private:
    vcl::FileOpener previous_;
};

// How many bytes of RLE data a decode reads at a time, learnt from one:
// where its first read of data far longer than that ends.
std::size_t rleReadStep()
{
    static const std::size_t step = [] {
        bmptest::BmpFile f;
        f.width = f.height = 1024;
        f.bitCount = 8;
        f.compression = 1;
        f.palette.assign(256, 0);
        f.pixels.assign(std::size_t{8} << 20, 0); // ends of line, then what the picture no longer needs
        f.pixels[2 * 1024 + 1] = 1;
        const std::vector<std::uint8_t> bytes = bmptest::build(f);
        std::uint64_t offset = 0; // the pixel offset field
        for (std::size_t i = 4; i-- > 0;)
            offset = offset << 8 | bytes[10 + i];
        auto log = std::make_shared<ReadLog>();
        {
            const Opening logged([&](const std::string&) {
                return std::make_unique<LoggedFile>(std::make_unique<MemoryFile>(bytes), log);
            });
            vcl::TBitmap b;
            b.LoadFromFile("110.bmp");
            b.Image();
        }
        if (log->furthest <= offset + 4096)
            qFatal("the RLE probe read no data past its head");
        return static_cast<std::size_t>(log->furthest - offset);
    }();
    return step;
}

// A folder on a real file system whose times are whole seconds, the working
// folder while it lives: an ext4 image made with 128-byte inodes, as older
// and small file systems are, loop-mounted. Needs root and e2fsprogs.
class WholeSecondsFolder {
public:
    WholeSecondsFolder()
    {
        if (::geteuid() != 0) {
            why_ = QStringLiteral("mounting a file system of whole-second times needs root");
            return;
        }
        const QString image = QDir::current().absoluteFilePath(QStringLiteral("whole-seconds.img"));
        mountPoint_ = QDir::current().absoluteFilePath(QStringLiteral("whole seconds"));
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64{16} << 20)) {
            why_ = QStringLiteral("cannot make the image file");
            return;
        }
        file.close();
        image_ = image;
        if (!run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-I"),
                                                QStringLiteral("128"), image}))
            return;
        if (!QDir().mkdir(mountPoint_) ||
            !run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint_}))
            return;
        mounted_ = true;
        previous_ = QDir::currentPath();
        QDir::setCurrent(mountPoint_);
    }
    ~WholeSecondsFolder()
    {
        if (mounted_) {
            QDir::setCurrent(previous_);
            if (!run(QStringLiteral("umount"), {mountPoint_}))
                qFatal("cannot unmount %s: %s", qPrintable(mountPoint_), qPrintable(why_));
        }
        if (!mountPoint_.isEmpty())
            QDir().rmdir(mountPoint_);
        if (!image_.isEmpty())
            QFile::remove(image_);
    }
    WholeSecondsFolder(const WholeSecondsFolder&) = delete;
    WholeSecondsFolder& operator=(const WholeSecondsFolder&) = delete;

    bool ready() const { return mounted_; }
    QString why() const { return why_; }

private:
    bool run(const QString& program, const QStringList& arguments)
    {
        QProcess p;
        p.start(program, arguments);
        if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            why_ = QStringLiteral("%1 failed: %2 %3")
                       .arg(program, p.errorString(), QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
            return false;
        }
        return true;
    }

    QString image_, mountPoint_, previous_, why_;
    bool mounted_ = false;
};

// Another process holding "110.bmp": an exclusive flock() or a write lease,
// let go of after `holdMs` (a lease: when the kernel asks, after that long)
// or never. Gone with the object.
class Holder {
public:
    Holder(bool lease, int holdMs)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            qFatal("pipe: %s", std::strerror(errno));
        child_ = ::fork();
        if (child_ < 0)
            qFatal("fork: %s", std::strerror(errno));
        if (child_ == 0)
            hold(lease, holdMs, ready[1]); // async-signal-safe calls only
        ::close(ready[1]);
        char c = 0;
        if (::read(ready[0], &c, 1) != 1 || c != 'y')
            qFatal("the holder could not take the file");
        ::close(ready[0]);
    }
    ~Holder()
    {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
    static inline int leased_ = -1;
    static inline int leaseHoldMs_ = 0;
    static void letGo(int)
    {
        const timespec pause{0, leaseHoldMs_ * 1'000'000L};
        ::nanosleep(&pause, nullptr);
        ::fcntl(leased_, F_SETLEASE, F_UNLCK);
    }
    [[noreturn]] static void hold(bool lease, int holdMs, int ready)
    {
        const int fd = ::open("110.bmp", O_RDWR);
        bool taken = fd >= 0;
        if (taken && lease) {
            leased_ = fd;
            leaseHoldMs_ = holdMs;
            struct sigaction sa {};
            sa.sa_handler = holdMs >= 0 ? letGo : SIG_IGN;
            taken = ::sigaction(SIGIO, &sa, nullptr) == 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
        } else if (taken) {
            taken = ::flock(fd, LOCK_EX) == 0;
        }
        const char c = taken ? 'y' : 'n';
        if (::write(ready, &c, 1) != 1 || !taken)
            ::_exit(1);
        if (!lease && holdMs >= 0) {
            const timespec pause{0, holdMs * 1'000'000L};
            ::nanosleep(&pause, nullptr);
            ::flock(fd, LOCK_UN);
        }
        for (;;)
            ::pause();
    }

    pid_t child_ = -1;
};

const QString kReadError = QString::fromUtf8("ストリームからの読み取りエラー.");
const QString kInvalid = QString::fromUtf8("ビットマップイメージが不正です.");

// What LoadFromFile gives: "loads", or the dialog text of its error.
QString outcomeOfLoad(vcl::TBitmap& b)
{
    try {
        b.LoadFromFile("110.bmp");
        return QStringLiteral("loads");
    } catch (const vcl::Exception& e) {
        return vcl::exceptionDialogText(QString::fromUtf8(e.what()));
    }
}

// The composite redraw with no item selected, through the window's own
// check box: the picture on white, keyed, with its plain copy over it; or
// the one dialog it raised.
void checkWindow(const QString& expected, const Pixmap& image)
{
    TForm1 form;
    QVERIFY(showForm(form));
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    const auto seen = dialogs().take();
    if (expected == u"loads") {
        QVERIFY2(seen.empty(), seen.empty() ? "" : qPrintable(seen[0].text));
        COMPARE_PICTURE(pictureOf(form), expectedPicture(kAreaWidth, kAreaHeight, image, true, reference::kPlainCopy));
        return;
    }
    QCOMPARE(seen.size(), std::size_t{1});
    QCOMPARE(seen[0].text, expected);
}

Pixmap drawnThroughCanvas(const vcl::TBitmap& bitmap, int w, int h, int x, int y)
{
    vcl::TBitmap target;
    target.setSize(w, h);
    target.Canvas()->Draw(x, y, &bitmap);
    return target.Image();
}

} // namespace

class LoadingTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { dialogs().take(); }

    void pixelsAreExactWhateverReadsThemFirst_data()
    {
        QTest::addColumn<int>("format");
        for (std::size_t i = 0; i < std::size(kFormats); ++i)
            QTest::newRow(kFormats[i].name) << static_cast<int>(i);
    }
    void pixelsAreExactWhateverReadsThemFirst()
    {
        QFETCH(int, format);
        const WorkDir dir;
        const std::vector<std::uint8_t> bytes = randomFile(kFormats[format]);
        const Pixmap want = decoded(bytes);
        QCOMPARE(want.width(), 37);
        writeBytes("110.bmp", bytes);

        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");
        QCOMPARE(b.Width(), want.width());
        QCOMPARE(b.Height(), want.height());
        // The key colour first (one row at the bottom), then a draw that sees
        // only a band in the middle, then a stretch of another band.
        QCOMPARE(b.TransparentColor(), vcl::toColor(want.pixel(0, want.height() - 1)));
        const int w = want.width(), h = want.height();
        COMPARE_PICTURE(drawnThroughCanvas(b, w, h / 3, -2, -h / 3), drawnOnWhite(want, w, h / 3, -2, -h / 3));
        vcl::TBitmap stretched;
        stretched.setSize(w / 2, h / 4);
        stretched.Canvas()->CopyRect(vcl::Rect(0, 0, w / 2, h / 4), b.Canvas(), vcl::Rect(1, h / 2, w, h));
        Pixmap stretchedWant(w / 2, h / 4, raster::kWhite);
        raster::blitRop3(stretchedWant, {0, 0, w / 2, h / 4}, want, {1, h / 2, w, h}, raster::kSrcCopy,
                         raster::kWhite);
        COMPARE_PICTURE(stretched.Image(), stretchedWant);
        // Then every pixel, bottom row first.
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x)
                if (b.Canvas()->Pixels[x][y] != vcl::toColor(want.pixel(x, y)))
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) differs").arg(x).arg(y)));
        COMPARE_PICTURE(b.Image(), want);
    }

    // Reads in scattered orders, each step checked against the whole picture.
    void scatteredReads_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("steps");
        // p x y: a pixel; d x y w h: a draw of the bitmap at (x, y) on a w x h
        // canvas; r y: every pixel of row y; a: the whole picture.
        const char* orders[] = {
            "p 0 1;d 0 0 5 2;r 3",
            "r 3;p 4 0;d -1 -2 3 3;a",
            "d -3 -1 4 2;p 0 3;r 0;r 2;a",
            "p 4 3;p 0 0;d -2 -2 9 9;r 1;a",
            // Areas whose left edge is past the first byte of a row.
            "d -21 -1 9 9;p 30 2;d -8 0 20 3;a",
        };
        // -1: a 5 x 4 picture, where the third order reads row 3 last.
        for (const int format : {-1, 0, 1, 2, 3, 4, 5, 6, 7})
            for (const char* order : orders)
                if (format >= 0 || order != orders[std::size(orders) - 1]) // the 5 x 4 picture is too narrow
                    QTest::addRow("%s: %s", format < 0 ? "5 x 4" : kFormats[format].name, order)
                        << format << QString::fromLatin1(order);
    }
    void scatteredReads()
    {
        QFETCH(int, format);
        QFETCH(QString, steps);
        const WorkDir dir;
        const std::vector<std::uint8_t> bytes = format < 0 ? bmpBytes(fixture(5, 4)) : randomFile(kFormats[format]);
        const Pixmap want = decoded(bytes);
        writeBytes("110.bmp", bytes);
        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");
        for (const QString& step : steps.split(u';')) {
            const QStringList f = step.split(u' ');
            const auto n = [&](int i) { return f.at(i).toInt(); };
            if (f[0] == u"p") {
                QCOMPARE(b.Canvas()->Pixels[n(1)][n(2)], vcl::toColor(want.pixel(n(1), n(2))));
            } else if (f[0] == u"d") {
                COMPARE_PICTURE(drawnThroughCanvas(b, n(3), n(4), n(1), n(2)),
                                drawnOnWhite(want, n(3), n(4), n(1), n(2)));
            } else if (f[0] == u"r") {
                for (int x = 0; x < want.width(); ++x)
                    QCOMPARE(b.Canvas()->Pixels[x][n(1)], vcl::toColor(want.pixel(x, n(1))));
            } else {
                COMPARE_PICTURE(b.Image(), want);
            }
        }
    }

    // The bitmap keeps the open file it was loaded from: a file removed or
    // replaced by another keeps its rows; one cut short or rewritten in
    // place is no longer the version the headers came from, and the draw
    // that needs its rows fails as a read.
    // A file saved a moment ago is read whole at the load: its times could
    // not show a save that follows within their tick. One saved long ago
    // (a source that says its checks see later writes) is read at the draw.
    void fileChangedAfterTheLoad_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("savedLongAgo");
        QTest::addColumn<QString>("drawn");
        QTest::newRow("removed") << "removed" << true << "first";
        QTest::newRow("removed while a writer rewrites it") << "removed, rewritten" << true << "read error";
        QTest::newRow("replaced") << "replaced" << true << "first";
        QTest::newRow("rewritten in place") << "rewritten in place" << true << "read error";
        QTest::newRow("cut short") << "cut short" << true << "read error";
        QTest::newRow("emptied") << "emptied" << true << "read error";
        QTest::newRow("just saved, then rewritten in place") << "rewritten in place" << false << "first";
        QTest::newRow("just saved, then cut short") << "cut short" << false << "first";
        QTest::newRow("just saved, then emptied") << "emptied" << false << "first";
    }
    void fileChangedAfterTheLoad()
    {
        QFETCH(QString, change);
        QFETCH(bool, savedLongAgo);
        QFETCH(QString, drawn);
        const WorkDir dir;
        const Pixmap first = fixture(90, 80);
        writeBmp("110.bmp", first);
        vcl::TBitmap b;
        {
            class SavedLongAgo final : public vcl::FileSource {
            public:
                explicit SavedLongAgo(const std::string& name) : file_(vcl::openFile(name)) {}
                std::optional<std::uint64_t> size() const override { return file_->size(); }
                std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
                {
                    return file_->readAt(offset, into, n);
                }
                void checkUnchanged() const override { file_->checkUnchanged(); }
                bool showsLaterWrites() const override { return true; }

            private:
                std::unique_ptr<vcl::FileSource> file_;
            };
            const Opening opening(savedLongAgo ? vcl::FileOpener([](const std::string& name) {
                return std::make_unique<SavedLongAgo>(name);
            })
                                               : vcl::FileOpener());
            b.LoadFromFile("110.bmp");
        }

        Pixmap other(90, 80, raster::rgb(1, 2, 3));
        const std::vector<std::uint8_t> otherBytes = bmpBytes(other);
        if (change == "rewritten in place") {
            QFile f("110.bmp");
            QVERIFY(f.open(QIODevice::ReadWrite));
            QCOMPARE(f.write(reinterpret_cast<const char*>(otherBytes.data()), qint64(otherBytes.size())),
                     qint64(otherBytes.size()));
        } else if (change == "cut short") {
            QCOMPARE(::truncate("110.bmp", 100), 0);
        } else if (change == "emptied") {
            QCOMPARE(::truncate("110.bmp", 0), 0);
        } else if (change == "removed") {
            QVERIFY(QFile::remove("110.bmp"));
        } else if (change == "removed, rewritten") {
            const int writer = ::open("110.bmp", O_WRONLY | O_CLOEXEC);
            QVERIFY(writer >= 0);
            QCOMPARE(::unlink("110.bmp"), 0);
            QCOMPARE(::pwrite(writer, otherBytes.data(), otherBytes.size(), 0), ssize_t(otherBytes.size()));
            ::close(writer);
        } else {
            writeBytes("next.bmp", otherBytes);
            QCOMPARE(::rename("next.bmp", "110.bmp"), 0);
        }
        if (drawn == "read error") {
            QVERIFY_THROWS_EXCEPTION(vcl::EReadError, drawnThroughCanvas(b, 60, 50, -5, -20));
            QVERIFY_THROWS_EXCEPTION(vcl::EReadError, b.Image());
            return;
        }
        COMPARE_PICTURE(drawnThroughCanvas(b, 60, 50, -5, -20), drawnOnWhite(first, 60, 50, -5, -20));
        COMPARE_PICTURE(b.Image(), first);
    }

    // Each load reads its own file, whatever the one before it read.
    void fileChangedBetweenTwoLoads_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change : {"unchanged", "top row", "bottom row", "shorter", "longer"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void fileChangedBetweenTwoLoads()
    {
        QFETCH(QString, change);
        const WorkDir dir;
        const Pixmap first = fixture(320, 320);
        writeBmp("110.bmp", first);
        vcl::TBitmap a;
        a.LoadFromFile("110.bmp");

        Pixmap second = first;
        if (change == "top row")
            second.setPixel(5, 0, raster::rgb(1, 2, 3)); // bottom-up: near the end of the file
        else if (change == "bottom row")
            second.setPixel(5, 319, raster::rgb(1, 2, 3)); // near the start
        else if (change == "shorter")
            second = fixture(320, 319);
        else if (change == "longer")
            second = fixture(320, 321);
        const std::vector<std::uint8_t> bytes = bmpBytes(second);
        writeBytes("next.bmp", bytes);
        QCOMPARE(::rename("next.bmp", "110.bmp"), 0);

        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");
        COMPARE_PICTURE(b.Image(), decoded(bytes));
        COMPARE_PICTURE(a.Image(), first);
    }

    void rowsCutShortFailDuringTheLoad()
    {
        const WorkDir dir;
        const Pixmap before = fixture(30, 20);
        writeBmp("110.bmp", before);
        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");

        std::vector<std::uint8_t> bytes = bmpBytes(fixture(70, 64));
        bytes.resize(bytes.size() - 300); // headers whole, the last rows missing
        writeBytes("next.bmp", bytes);
        QCOMPARE(::rename("next.bmp", "110.bmp"), 0);
        QVERIFY_THROWS_EXCEPTION(vcl::EReadError, b.LoadFromFile("110.bmp"));
        // The failed load left the bitmap as it was.
        COMPARE_PICTURE(b.Image(), before);
    }

    void reloadingOverAPartlyDecodedPicture()
    {
        const WorkDir dir;
        const Pixmap two(64, 40, raster::rgb(9, 9, 9)), three = fixture(64, 40);
        writeBmp("two.bmp", two);
        writeBmp("three.bmp", three);
        vcl::TBitmap b;
        b.LoadFromFile("two.bmp");
        QCOMPARE(b.Canvas()->Pixels[3][3], vcl::toColor(two.pixel(3, 3)));
        b.LoadFromFile("three.bmp");
        COMPARE_PICTURE(b.Image(), three);
    }

    // Files on disk of any size: the load reads the headers, then at most
    // the bytes the picture needs (for RLE, one read step past its end).
    void filesOfAnySize_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("picture, then 1 GiB of zeros") << "picture" << "loads";
        QTest::newRow("picture, past the most a decode can use") << "picture past the bound" << "loads";
        QTest::newRow("picture, its pixels at 3 GiB") << "pixels at 3 GiB" << "loads";
        QTest::newRow("RLE picture, then 1 GiB of zeros") << "rle" << "loads";
        QTest::newRow("not a bitmap, 1 GiB") << "not a bitmap" << kInvalid;
        QTest::newRow("not a bitmap, past the most a decode can use") << "not a bitmap past the bound" << kInvalid;
        QTest::newRow("rows cut short") << "cut" << kReadError;
        QTest::newRow("headers cut short") << "headers cut" << kReadError;
        QTest::newRow("one byte") << "one byte" << kReadError;
        QTest::newRow("RLE cut after a run, with no end") << "rle cut" << "loads";
    }
    void filesOfAnySize()
    {
        QFETCH(QString, kind);
        QFETCH(QString, outcome);
        const WorkDir dir;
        const bool rle = kind == u"rle";
        std::vector<std::uint8_t> bytes = rle ? rleFile(300, 200) : bmpBytes(fixture(160, 120));
        std::uint64_t furthest = bytes.size() + (rle ? rleReadStep() : 0);
        std::uint64_t size = bytes.size() + (std::uint64_t{1} << 30);
        if (kind.startsWith(u"not a bitmap")) {
            bytes.assign(64, 'X');
            furthest = 4096;
        }
        if (kind.endsWith(u"past the bound"))
            size = raster::kMaxBmpFileBytes + (std::uint64_t{1} << 20);
        if (kind == u"cut" || kind == u"headers cut" || kind == u"one byte") {
            bytes.resize(kind == u"cut" ? bytes.size() - 300 : kind == u"one byte" ? 1 : 20);
            size = bytes.size();
        }
        if (kind == u"rle cut") {
            bytes = rleFile(300, 200);
            // Every command of it is two bytes: cut after one that is a run.
            bytes.resize(bytes.size() / 2 & ~std::size_t{1});
            while (bytes[bytes.size() - 2] == 0)
                bytes.resize(bytes.size() - 2);
            size = bytes.size();
        }
        if (kind == u"pixels at 3 GiB") {
            // Past where a 32-bit file offset turns negative: the headers, a
            // hole, the pixels.
            constexpr std::uint32_t kAt = 3u << 30;
            std::size_t natural = 0; // the pixel offset field
            for (std::size_t i = 0; i < 4; ++i)
                natural |= std::size_t{bytes[10 + i]} << (8 * i);
            std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(natural));
            for (std::size_t i = 0; i < 4; ++i)
                head[10 + i] = static_cast<std::uint8_t>(kAt >> (8 * i));
            writeSparse("110.bmp", head, kAt);
            std::ofstream("110.bmp", std::ios::binary | std::ios::app)
                .write(reinterpret_cast<const char*>(bytes.data() + natural),
                       static_cast<std::streamsize>(bytes.size() - natural));
            furthest = kAt + (bytes.size() - natural);
        } else {
            writeSparse("110.bmp", bytes, size);
        }
        const Pixmap image = outcome == u"loads" ? decoded(std::vector<std::uint8_t>(bytes)) : Pixmap();

        auto log = std::make_shared<ReadLog>();
        {
            const Opening logged(
                [log](const std::string& name) { return std::make_unique<LoggedFile>(vcl::openFile(name), log); });
            vcl::TBitmap b;
            QCOMPARE(outcomeOfLoad(b), outcome);
            if (outcome == u"loads")
                COMPARE_PICTURE(b.Image(), image);
        }
        QVERIFY2(log->furthest <= furthest, qPrintable(QStringLiteral("read to %1").arg(log->furthest)));
        checkWindow(outcome, image);
    }

    // RLE data is decoded a read step at a time: a command cut by the end of
    // a step is decoded whole from the next, in both RLE layouts.
    void rleCommandCutBetweenReadSteps_data()
    {
        QTest::addColumn<int>("bitCount");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("before"); // of its bytes in the first step
        const QByteArray absolute8 = QByteArray("\0\xFF", 2) + QByteArray(255, '\x5A') + QByteArray(1, '\0');
        const QByteArray absolute4 = QByteArray("\0\xFF", 2) + QByteArray(128, '\xA5');
        QTest::newRow("commands meet at the step") << 8 << QByteArray("\x03\x07", 2) << 0;
        QTest::newRow("delta, after its escape") << 8 << QByteArray("\0\x02\x05\x01", 4) << 2;
        QTest::newRow("absolute run, after its escape") << 8 << absolute8 << 2;
        QTest::newRow("absolute run, in its pixels") << 8 << absolute8 << 130;
        QTest::newRow("absolute run, before its last pixel and padding") << 8 << absolute8 << 256;
        QTest::newRow("4-bit absolute run, in its pixels") << 4 << absolute4 << 64;
    }
    void rleCommandCutBetweenReadSteps()
    {
        QFETCH(int, bitCount);
        QFETCH(QByteArray, command);
        QFETCH(int, before);
        constexpr int kW = 4096, kH = 600;
        bmptest::BmpFile f;
        f.width = kW;
        f.height = kH;
        f.bitCount = static_cast<std::uint16_t>(bitCount);
        f.compression = bitCount == 8 ? 1 : 2;
        for (std::uint32_t i = 0; i < (1u << bitCount); ++i)
            f.palette.push_back((i * 0x030507u) & 0xFFFFFFu);
        // Rows of runs, then one-pixel runs, up to `before` bytes short of the step.
        const std::size_t prefix = rleReadStep() - static_cast<std::size_t>(before);
        for (int y = 0; f.pixels.size() + 2 * (kW / 16) + 2 <= prefix; ++y) {
            for (int x = 0; x < kW; x += 16)
                f.pixels.insert(f.pixels.end(), {16, static_cast<std::uint8_t>(x / 16 + y)});
            f.pixels.insert(f.pixels.end(), {0, 0});
        }
        for (std::uint8_t v = 1; f.pixels.size() < prefix; ++v)
            f.pixels.insert(f.pixels.end(), {1, v});
        f.pixels.insert(f.pixels.end(), command.begin(), command.end());
        f.pixels.insert(f.pixels.end(), {9, 0x33, 0, 0, 200, 0x44, 0, 1});
        const std::vector<std::uint8_t> bytes = bmptest::build(f);
        QCOMPARE(f.pixels.size() - rleReadStep() + static_cast<std::size_t>(before), command.size() + 8);

        const WorkDir dir;
        writeBytes(QStringLiteral("110.bmp"), bytes);
        vcl::TBitmap b;
        QCOMPARE(outcomeOfLoad(b), QStringLiteral("loads"));
        COMPARE_PICTURE(b.Image(), decoded(bytes));
    }

    // Pseudo-files report no size: read up to what their headers need, and
    // never past it however long they go on.
    void pseudoFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("endless, after a picture") << "endless" << "loads";
        QTest::newRow("a picture, then its end") << "exact" << "loads";
        QTest::newRow("a picture inside the first read") << "small" << "loads";
        QTest::newRow("endless, after an RLE picture without its end") << "endless rle" << "loads";
        QTest::newRow("endless, RLE headers, then deltas that move nothing") << "stuck" << "loads";
        QTest::newRow("1 GiB that says so, RLE headers, then deltas that move nothing") << "stuck 1 GiB" << "loads";
        QTest::newRow("ends inside the rows") << "short" << kReadError;
        QTest::newRow("endless, BM and zeros") << "bm" << kInvalid;
        QTest::newRow("endless, not a bitmap") << "text" << kInvalid;
    }
    void pseudoFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, outcome);
        std::vector<std::uint8_t> bytes = kind == u"small" ? bmpBytes(fixture(20, 10)) : bmpBytes(fixture(160, 120));
        std::optional<std::uint64_t> length;
        std::uint64_t furthest = bytes.size();
        Pixmap image;
        if (kind == u"exact" || kind == u"small")
            length = bytes.size();
        if (kind == u"short")
            length = bytes.size() - 100;
        if (kind == u"endless rle") {
            bytes = rleFile(300, 200);
            bytes.resize(bytes.size() - 2 * 50); // its end cut off: each zero pair ends a row
            furthest = bytes.size() + rleReadStep();
            std::vector<std::uint8_t> ended = bytes;
            ended.resize(bytes.size() + 2 * 50);
            image = decoded(ended);
        }
        std::vector<std::uint8_t> filler{0};
        std::optional<std::uint64_t> reported;
        if (kind.startsWith(u"stuck")) {
            bytes = rleFile(300, 200);
            bytes.resize(14 + 40 + 4 * 256); // the headers and the colour table
            filler = {0, 2, 0, 0};
            if (kind == u"stuck 1 GiB")
                length = reported = std::uint64_t{1} << 30;
            // Data that long can only hold commands that move nothing: past
            // it the data counts as ended, every pixel palette entry 0.
            // The most 300 x 200 pixels can need: per row 4 bytes a pixel,
            // 4 for a row's delta, 258 for a run clipped at the edge; 2 to end.
            furthest = bytes.size() + 200 * (4 * 300 + 4 + 258) + 2 + rleReadStep();
            image = Pixmap(300, 200, opaque(0));
        }
        if (kind == u"bm")
            bytes = {'B', 'M'};
        if (kind == u"text")
            bytes.assign(100, 'X');
        if (kind == u"bm" || kind == u"text")
            furthest = 4096;
        if (outcome == u"loads" && image.empty())
            image = decoded(bytes);

        auto log = std::make_shared<ReadLog>();
        const Opening pseudo([log, bytes, length, filler, reported](const std::string&) {
            return std::make_unique<LoggedFile>(std::make_unique<PseudoFile>(bytes, length, filler, reported), log);
        });
        {
            vcl::TBitmap b;
            QCOMPARE(outcomeOfLoad(b), outcome);
            if (outcome == u"loads")
                COMPARE_PICTURE(b.Image(), image);
        }
        QVERIFY2(log->furthest <= furthest, qPrintable(QStringLiteral("read to %1").arg(log->furthest)));
        // Each byte once: no read goes over bytes an earlier one gave.
        std::sort(log->reads.begin(), log->reads.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
        for (std::size_t i = 1; i < log->reads.size(); ++i)
            QVERIFY2(log->reads[i].offset >= log->reads[i - 1].offset + log->reads[i - 1].bytes,
                     qPrintable(QStringLiteral("bytes from %1 read twice").arg(log->reads[i].offset)));
        checkWindow(outcome, image);
    }

    // No allocation sized by the file decides that it is no bitmap.
    void notABitmapUnderAnAddressSpaceLimit()
    {
        const WorkDir dir;
        writeSparse("110.bmp", std::vector<std::uint8_t>(64, 'X'), std::uint64_t{1} << 30);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Room for the load's small reads, far from the size of the file.
            limitAddressSpaceTo(64 << 20);
            vcl::TBitmap b;
            ::_exit(outcomeOfLoad(b) == kInvalid ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // The name is opened in the working folder, however deep it lies.
    void folderDeeperThanPathMax()
    {
        const WorkDir dir;
        const std::string part(200, 'd');
        const int levels = PATH_MAX / 200 + 2;
        for (int i = 0; i < levels; ++i)
            QVERIFY(::mkdir(part.c_str(), 0700) == 0 && ::chdir(part.c_str()) == 0);
        const Pixmap image = fixture();
        writeBmp("110.bmp", image);
        vcl::TBitmap b;
        QCOMPARE(outcomeOfLoad(b), QStringLiteral("loads"));
        COMPARE_PICTURE(b.Image(), image);
        checkWindow(QStringLiteral("loads"), image);

        // Missing there: the dialog names the file by its full path, as it is.
        QCOMPARE(::unlink("110.bmp"), 0);
        const QString missing = outcomeOfLoad(b);
        QVERIFY2(missing.contains(QString::fromUtf8("110.bmp は開けません。 ") + QString::fromLocal8Bit(std::strerror(ENOENT))),
                 qPrintable(missing.left(300)));
        {
            TForm1 form;
            QVERIFY(showForm(form));
            QTest::mouseClick(form.Button1, Qt::LeftButton);
            const auto seen = dialogs().take();
            QCOMPARE(seen.size(), std::size_t{1});
            QCOMPARE(seen[0].text, missing);
        }
        for (int i = 0; i < levels; ++i)
            QVERIFY(::chdir("..") == 0 && ::rmdir(part.c_str()) == 0);
    }

    // A file cut short after the load: the draw that needs its rows finds
    // it changed, and the redraw starts over. A file saved whole again by
    // then shows its picture; one that stays cut fails at the load, with
    // the read error in the window's dialog and no picture.
    void fileCutBetweenTheLoadAndTheDraw_data()
    {
        QTest::addColumn<bool>("composite");
        QTest::addColumn<bool>("savedAgain");
        QTest::newRow("base image, cut for good") << false << false;
        QTest::newRow("composite, cut for good") << true << false;
        QTest::newRow("base image, saved whole again") << false << true;
        QTest::newRow("composite, saved whole again") << true << true;
    }
    void fileCutBetweenTheLoadAndTheDraw()
    {
        QFETCH(bool, composite);
        QFETCH(bool, savedAgain);
        const WorkDir dir;
        const Pixmap image = fixture(160, 120);
        writeBmp("110.bmp", image);
        // Cut when the first load is done: at its first read after the headers.
        class CutAfterTheLoad final : public vcl::FileSource {
        public:
            CutAfterTheLoad(const std::string& name, bool cut) : file_(vcl::openFile(name)), name_(name), cut_(cut) {}
            std::optional<std::uint64_t> size() const override { return file_->size(); }
            void checkUnchanged() const override { file_->checkUnchanged(); }
            std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
            {
                if (++reads_ == 2 && cut_ && ::truncate(name_.c_str(), 1000) != 0)
                    qFatal("cannot cut %s", name_.c_str());
                return file_->readAt(offset, into, n);
            }

        private:
            std::unique_ptr<vcl::FileSource> file_;
            std::string name_;
            bool cut_;
            int reads_ = 0;
        };
        auto opens = std::make_shared<int>(0);
        const Opening cutting([=](const std::string& name) {
            if (++*opens == 2 && savedAgain)
                saveInPlace(name.c_str(), bmpBytes(image));
            return std::make_unique<CutAfterTheLoad>(name, *opens == 1);
        });
        TForm1 form;
        QVERIFY(showForm(form));
        QTest::mouseClick(composite ? static_cast<QWidget*>(form.CheckBox1) : form.Button1, Qt::LeftButton);
        const auto seen = dialogs().take();
        if (savedAgain) {
            QVERIFY2(seen.empty(), seen.empty() ? "" : qPrintable(seen[0].text));
            COMPARE_PICTURE(pictureOf(form), composite ? expectedPicture(kAreaWidth, kAreaHeight, image, true, reference::kPlainCopy)
                                                       : expectedPicture(kAreaWidth, kAreaHeight, image, false));
            return;
        }
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].text, kReadError);
        COMPARE_PICTURE(pictureOf(form), Pixmap());
    }

    // Another process's lock or lease is waited for while its holder lets
    // go; one that never does is the open error, with the system's reason.
    void fileHeldByAnotherProcess_data()
    {
        QTest::addColumn<bool>("lease");
        QTest::addColumn<int>("holdMs"); // -1: never let go
        QTest::newRow("exclusive lock, let go after 30 ms") << false << 30;
        QTest::newRow("exclusive lock, held") << false << -1;
        QTest::newRow("write lease, let go when asked") << true << 0;
        QTest::newRow("write lease, let go 30 ms after asked") << true << 30;
        QTest::newRow("write lease, never let go") << true << -1;
    }
    void fileHeldByAnotherProcess()
    {
        QFETCH(bool, lease);
        QFETCH(int, holdMs);
        const WorkDir dir;
        const Pixmap image = fixture();
        writeBmp("110.bmp", image);
        const Holder holder(lease, holdMs);
        TForm1 form;
        QVERIFY(showForm(form));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        const auto seen = dialogs().take();
        if (holdMs >= 0) {
            QVERIFY2(seen.empty(), seen.empty() ? "" : qPrintable(seen[0].text));
            COMPARE_PICTURE(pictureOf(form), expectedPicture(kAreaWidth, kAreaHeight, image, false));
            return;
        }
        QCOMPARE(seen.size(), std::size_t{1});
        QVERIFY2(seen[0].text.contains(QString::fromUtf8("110.bmp は開けません。 ")) &&
                     seen[0].text.endsWith(QString::fromLocal8Bit(std::strerror(EWOULDBLOCK)) + u' '),
                 qPrintable(seen[0].text));
    }

    // Changes that leave the bytes alone, made between the load and the
    // draw: the redraw reads the file again and shows the same picture.
    void changesOfTheTimesAlone_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change : {"touch", "chmod to the same mode", "chown to the same owner",
                                   "an extended attribute", "renamed over by an identical copy",
                                   "exchanged with an identical copy"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void changesOfTheTimesAlone()
    {
        QFETCH(QString, change);
        const WorkDir dir;
        const Pixmap image = fixture(160, 120);
        writeBmp("110.bmp", image);
        writeBmp("copy.bmp", image);
        struct stat st {};
        QCOMPARE(::stat("110.bmp", &st), 0);
        auto failed = std::make_shared<QString>();
        const auto changeNow = [=] {
            bool done = true;
            if (change == u"touch") {
                done = ::utimensat(AT_FDCWD, "110.bmp", nullptr, 0) == 0;
            } else if (change == u"chmod to the same mode") {
                done = ::chmod("110.bmp", st.st_mode & 07777) == 0;
            } else if (change == u"chown to the same owner") {
                done = ::chown("110.bmp", st.st_uid, st.st_gid) == 0;
            } else if (change == u"an extended attribute") {
                // As desktop indexers tag files; root may use the trusted names.
                done = ::setxattr("110.bmp", "user.copymode.test", "1", 1, 0) == 0 ||
                       ::setxattr("110.bmp", "trusted.copymode.test", "1", 1, 0) == 0;
            } else if (change == u"renamed over by an identical copy") {
                done = ::rename("copy.bmp", "110.bmp") == 0;
            } else {
                done = ::renameat2(AT_FDCWD, "copy.bmp", AT_FDCWD, "110.bmp", RENAME_EXCHANGE) == 0;
            }
            if (!done)
                *failed = QString::fromLocal8Bit(std::strerror(errno));
        };
        // After the first load's headers, before its draw reads the rows.
        class ChangedAfterTheHeaders final : public vcl::FileSource {
        public:
            ChangedAfterTheHeaders(const std::string& name, std::function<void()> change)
                : file_(vcl::openFile(name)), change_(std::move(change))
            {
            }
            std::optional<std::uint64_t> size() const override { return file_->size(); }
            void checkUnchanged() const override { file_->checkUnchanged(); }
            std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
            {
                const std::size_t got = file_->readAt(offset, into, n);
                if (change_)
                    std::exchange(change_, {})();
                return got;
            }

        private:
            std::unique_ptr<vcl::FileSource> file_;
            std::function<void()> change_;
        };
        auto opens = std::make_shared<int>(0);
        const Opening changing([=](const std::string& name) {
            return std::make_unique<ChangedAfterTheHeaders>(name, ++*opens == 1 ? changeNow : std::function<void()>());
        });
        TForm1 form;
        QVERIFY(showForm(form));
        QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
        QVERIFY2(failed->isEmpty(), qPrintable(*failed));
        const auto seen = dialogs().take();
        QVERIFY2(seen.empty(), seen.empty() ? "" : qPrintable(seen[0].text));
        COMPARE_PICTURE(pictureOf(form), expectedPicture(kAreaWidth, kAreaHeight, image, true, reference::kPlainCopy));
    }

    // An RLE picture of 8192 x 8192 pixels in a few bytes costs the area a
    // draw shows, not its 256 MiB: under an address-space limit of 32 MiB
    // above what the process holds, each area still decodes.
    void rleCostsTheAreaDrawn_data()
    {
        QTest::addColumn<bool>("readAtTheDraw");
        QTest::newRow("just saved, its data read at the load") << false;
        QTest::newRow("saved long ago, its data read at the draw") << true;
    }
    void rleCostsTheAreaDrawn()
    {
        QFETCH(bool, readAtTheDraw);
        const WorkDir dir;
        bmptest::BmpFile f;
        f.width = f.height = 8192;
        f.bitCount = 8;
        f.compression = 1;
        f.palette = {0x0A141E, 0xC86432};
        f.pixels = {3, 1, 0, 1}; // three of entry 1 at the bottom left; the rest entry 0
        writeBytes(QStringLiteral("110.bmp"), bmptest::build(f));
        const Opening opening(readAtTheDraw ? vcl::FileOpener([](const std::string& name) {
            return std::make_unique<LoggedFile>(vcl::openFile(name), std::make_shared<ReadLog>());
        })
                                            : vcl::FileOpener());
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            limitAddressSpaceTo(32 << 20);
            try {
                vcl::TBitmap b;
                b.LoadFromFile("110.bmp");
                vcl::TBitmap top, bottom;
                top.setSize(kAreaWidth, kAreaHeight);
                bottom.setSize(kAreaWidth, kAreaHeight);
                top.Canvas()->Draw(0, 0, &b);
                bottom.Canvas()->Draw(0, kAreaHeight - 8192, &b);
                const bool right = b.Canvas()->Pixels[0][8191] == 0xC86432 && b.Canvas()->Pixels[3][8191] == 0x0A141E &&
                                   top.Canvas()->Pixels[0][0] == 0x0A141E &&
                                   bottom.Canvas()->Pixels[2][kAreaHeight - 1] == 0xC86432 &&
                                   bottom.Canvas()->Pixels[3][kAreaHeight - 1] == 0x0A141E;
                ::_exit(right ? 0 : 1);
            } catch (...) {
                ::_exit(2);
            }
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // Pixels outside a loaded bitmap answer clInvalid; a copy from a column
    // past the first byte's of rows still in the file takes the right ones.
    void pixelsAndCopiesOfRowsInTheFile()
    {
        const WorkDir dir;
        const Pixmap image = fixture(40, 20);
        writeBmp("110.bmp", image);
        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");
        for (const auto& [x, y] : {std::pair{-1, 0}, {40, 0}, {0, -1}, {0, 20}, {39, 20}, {40, 19}})
            QVERIFY2(b.Canvas()->Pixels[x][y] == vcl::clInvalid, qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
        QCOMPARE(b.Canvas()->Pixels[39][19], vcl::toColor(image.pixel(39, 19)));

        vcl::TBitmap target;
        target.setSize(30, 15);
        target.Canvas()->CopyRect(vcl::Rect(2, 1, 21, 13), b.Canvas(), vcl::Rect(11, 3, 30, 15));
        Pixmap want(30, 15, raster::kWhite);
        for (int y = 1; y < 13; ++y)
            for (int x = 2; x < 21; ++x)
                want.setPixel(x, y, image.pixel(x + 9, y + 2));
        COMPARE_PICTURE(target.Image(), want);
    }

    void setSizeKeepsTheSharedPixels_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("narrower and lower") << 20 << 9;
        QTest::newRow("wider and taller") << 45 << 33;
        QTest::newRow("wider and lower") << 50 << 4;
    }
    void setSizeKeepsTheSharedPixels()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        const WorkDir dir;
        const Pixmap image = fixture(30, 20);
        writeBmp("110.bmp", image);
        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");
        b.setSize(w, h);
        COMPARE_PICTURE(b.Image(), drawnOnWhite(image, w, h, 0, 0));
    }

    // A fixed transparent colour is the key, whatever the bottom-left pixel is.
    void transparentColour_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::newRow("the bottom-left pixel's") << false;
        QTest::newRow("fixed") << true;
    }
    void transparentColour()
    {
        QFETCH(bool, fixed);
        const WorkDir dir;
        const Pixmap image = fixture(30, 20);
        writeBmp("110.bmp", image);
        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");
        b.setTransparent(true);
        const Pixel key = fixed ? opaque(image.pixel(10, 10)) : kKey;
        if (fixed)
            b.setTransparentColor(vcl::toColor(key));
        QCOMPARE(b.TransparentColor(), vcl::toColor(key));
        Pixmap want(40, 30, raster::kWhite);
        raster::drawKeyed(want, 0, 0, image, key);
        COMPARE_PICTURE(drawnThroughCanvas(b, 40, 30, 0, 0), want);
    }

    // The loading path (headers first, rows from the file, RLE read to its
    // end) gives what the decoder gives the whole file, for every file of the
    // conformance suite.
    void everySuiteFileLoadsAsTheWholeFileDecodes()
    {
        const QDir suite(QStringLiteral(COPYMODE_BMPSUITE_DIR));
        if (!suite.exists(QStringLiteral("g")))
            COPYMODE_SKIP_UNLESS_CI(qPrintable(QStringLiteral("no BMP conformance suite at ") + suite.path()));
        int files = 0;
        for (const char* sub : {"g", "b"})
            for (const QFileInfo& info : QDir(suite.filePath(QString::fromLatin1(sub))).entryInfoList({"*.bmp"}, QDir::Files)) {
                QFile f(info.filePath());
                QVERIFY(f.open(QIODevice::ReadOnly));
                const QByteArray all = f.readAll();
                const std::vector<std::uint8_t> bytes(all.begin(), all.end());
                QString want = QStringLiteral("loads");
                Pixmap image;
                try {
                    image = decoded(bytes);
                } catch (const raster::DecodeError& e) {
                    want = e.kind() == raster::DecodeErrorKind::TooShort ? kReadError : kInvalid;
                }
                vcl::TBitmap b;
                QString got = QStringLiteral("loads");
                try {
                    b.LoadFromFile(info.filePath().toStdString());
                    // A pixel first, then a draw, then the rest, as the window reads them.
                    if (b.Width() > 0)
                        (void)b.Canvas()->Pixels[0][b.Height() - 1];
                    (void)drawnThroughCanvas(b, 40, 30, 0, 0);
                    if (b.Image() != image)
                        got = QStringLiteral("other pixels");
                } catch (const vcl::Exception& e) {
                    got = vcl::exceptionDialogText(QString::fromUtf8(e.what()));
                }
                QVERIFY2(got == want, qPrintable(info.fileName() + ": " + got + ", expected " + want));
                ++files;
            }
        QVERIFY(files > 0);
    }

    // A writer saves the file in place at a moment of the composite redraw:
    // each bitmap shows one version whole with its own key, or the redraw
    // raises the read error; never rows of one version under the headers or
    // key of another.
    // A save in place at a moment of a composite redraw: after one of its
    // reads, inside one (a save that lands while the read is going on), or
    // as the second load opens. On a file system of whole-second times the
    // save falls in the tick of the load, where no time can show it.
    void inPlaceSaveDuringARedraw_data()
    {
        QTest::addColumn<bool>("wholeSeconds");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<int>("moment"); // after read n; inside read -n; 0: as the second load opens
        // Names made as QStrings: GCC 12 at -O3 for i686 takes the loop's
        // const char* for null in a "%s" of addRow and warns.
        for (const bool wholeSeconds : {false, true})
            for (const QString& saved : {QStringLiteral("same layout"), QStringLiteral("other layout"),
                                         QStringLiteral("longer"), QStringLiteral("shorter"),
                                         QStringLiteral("small, same layout"), QStringLiteral("RLE, same length"),
                                         QStringLiteral("top-down")}) {
                const QString fs = wholeSeconds ? QStringLiteral("whole seconds, ") : QString();
                for (const int moment : {1, 2, 3, 4, -1, -2, -3, -4, -5}) {
                    // Inside a read, no file system's times tell the versions
                    // apart within their tick: no reader can.
                    if (wholeSeconds && moment < 0)
                        continue;
                    const QString at = moment > 0 ? QStringLiteral(", after read %1").arg(moment)
                                                  : QStringLiteral(", inside read %1").arg(-moment);
                    QTest::newRow(qPrintable(fs + saved + at)) << wholeSeconds << saved << moment;
                }
                QTest::newRow(qPrintable(fs + saved + QStringLiteral(", as the second load opens")))
                    << wholeSeconds << saved << 0;
            }
    }
    void inPlaceSaveDuringARedraw()
    {
        QFETCH(bool, wholeSeconds);
        QFETCH(QString, saved);
        QFETCH(int, moment);
        const WorkDir dir;
        std::optional<WholeSecondsFolder> coarse;
        if (wholeSeconds) {
            coarse.emplace();
            if (!coarse->ready())
                COPYMODE_SKIP_UNLESS_CI(qPrintable(coarse->why()));
        }
        const bool small = saved.startsWith(u"small");
        Pixmap before = small ? fixture(20, 10) : fixture(160, 120);
        Pixmap after = saved == u"longer"    ? fixture(200, 150)
                       : saved == u"shorter" ? fixture(90, 70)
                       : small               ? fixture(20, 10)
                                             : fixture(160, 120);
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                after.setPixel(x, y, after.pixel(x, y) ^ 0x00FF00u); // other colours, another key
        std::vector<std::uint8_t> beforeBytes = bmpBytes(before);
        std::vector<std::uint8_t> afterBytes = bmpBytes(after);
        if (saved == u"other layout") {
            // The same picture size in 8 bits: a longer header, rows at other offsets.
            bmptest::BmpFile f;
            f.width = 160;
            f.height = 120;
            f.bitCount = 8;
            for (std::uint32_t i = 0; i < 256; ++i)
                f.palette.push_back(i * 0x010203u);
            std::vector<bmptest::Bytes> rows(120, bmptest::Bytes(160));
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x)
                    rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x + 3 * y);
            f.pixels = bmptest::rows(rows);
            afterBytes = bmptest::build(f);
        }
        if (saved.startsWith(u"RLE")) {
            // Other colours and other runs in the same number of bytes.
            beforeBytes = rleFile(160, 120);
            afterBytes = beforeBytes;
            const std::size_t table = 14 + 40, data = table + 4 * 256;
            for (std::size_t i = table; i < data; ++i)
                if ((i - table) % 4 != 3)
                    afterBytes[i] ^= 0x5A;
            for (std::size_t i = data; i + 1 < afterBytes.size(); i += 2)
                if (afterBytes[i] > 0)
                    afterBytes[i + 1] ^= 0x55;
        }
        if (saved == u"top-down") {
            // The rows the other way up: a save that lands inside the
            // headers' read leaves a height of neither, one no picture has.
            const std::size_t stride = 160 * 3, rowsAt = 54;
            std::vector<std::uint8_t> flipped = afterBytes;
            for (std::size_t y = 0; y < 120; ++y)
                std::memcpy(flipped.data() + rowsAt + y * stride, afterBytes.data() + rowsAt + (119 - y) * stride, stride);
            const std::int32_t height = -120;
            std::memcpy(flipped.data() + 22, &height, 4);
            afterBytes = flipped;
        }
        before = decoded(beforeBytes);
        after = decoded(afterBytes);
        writeBytes(QStringLiteral("110.bmp"), beforeBytes);
        if (!wholeSeconds)
            ageFile("110.bmp");

        // On tmpfs the load reads at the draw, as it does a file saved long
        // ago; on whole seconds it does what the file's times allow.
        class SavedDuringReads final : public vcl::FileSource {
        public:
            SavedDuringReads(std::unique_ptr<vcl::FileSource> file, bool asItSays, std::size_t split,
                             std::function<void(int)> onRead)
                : file_(std::move(file)), asItSays_(asItSays), split_(split), onRead_(std::move(onRead))
            {
            }
            std::optional<std::uint64_t> size() const override { return file_->size(); }
            void checkUnchanged() const override { file_->checkUnchanged(); }
            bool showsLaterWrites() const override { return !asItSays_ || file_->showsLaterWrites(); }
            std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
            {
                // Half read (or up to the split), then whatever the moment
                // wants, then the rest.
                std::size_t got = file_->readAt(offset, into, std::min(n / 2, split_));
                onRead_(-1);
                got += file_->readAt(offset + got, into + got, n - got);
                onRead_(1);
                return got;
            }

        private:
            std::unique_ptr<vcl::FileSource> file_;
            bool asItSays_;
            std::size_t split_;
            std::function<void(int)> onRead_;
        };
        auto reads = std::make_shared<int>(0);
        auto loads = std::make_shared<int>(0);
        const auto save = [afterBytes] { saveInPlace("110.bmp", afterBytes); };
        const Opening saving([=](const std::string& name) {
            if (++*loads == 2 && moment == 0)
                save();
            // Inside the headers: in the middle of the height field.
            const std::size_t split = saved == u"top-down" ? 24 : SIZE_MAX;
            return std::make_unique<SavedDuringReads>(vcl::openFile(name), wholeSeconds, split, [=](int half) {
                if (half > 0)
                    ++*reads;
                if (moment != 0 && (moment > 0 ? half > 0 && *reads == moment : half < 0 && *reads + 1 == -moment))
                    save();
            });
        });
        TForm1 form;
        QVERIFY(showForm(form));
        QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
        // A save that ends is read again, never reported.
        const auto seen = dialogs().take();
        QVERIFY2(seen.empty(), seen.empty() ? "" : qPrintable(seen[0].text));
        // A loaded before B: the versions can only move on between them.
        const Pixmap shown = pictureOf(form);
        QString why;
        for (const auto& [a, b] : {std::pair{&before, &before}, {&before, &after}, {&after, &after}})
            if (samePicture(shown, expectedPicture(kAreaWidth, kAreaHeight, *a, true, reference::kPlainCopy, b), &why))
                return;
        QFAIL("the picture is no version of the file whole");
    }

    // The reads of a redraw through the loading seam: the headers of each
    // load, then its rows in one read where they lie close together; the
    // key of a bottom-up picture lies in the headers' read.
    void readsOfARedraw_data()
    {
        QTest::addColumn<bool>("composite");
        QTest::addColumn<int>("reads");
        QTest::newRow("base image: headers, rows") << false << 2;
        QTest::newRow("composite: headers and key, rows; headers, rows") << true << 4;
    }
    void readsOfARedraw()
    {
        QFETCH(bool, composite);
        QFETCH(int, reads);
        const WorkDir dir;
        const Pixmap image = fixture(160, 120);
        writeBmp("110.bmp", image);
        auto log = std::make_shared<ReadLog>();
        const Opening logged(
            [log](const std::string& name) { return std::make_unique<LoggedFile>(vcl::openFile(name), log); });
        TForm1 form;
        QVERIFY(showForm(form));
        QTest::mouseClick(composite ? static_cast<QWidget*>(form.CheckBox1) : form.Button1, Qt::LeftButton);
        QVERIFY(dialogs().take().empty());
        COMPARE_PICTURE(pictureOf(form), composite ? expectedPicture(kAreaWidth, kAreaHeight, image, true, reference::kPlainCopy)
                                                   : expectedPicture(kAreaWidth, kAreaHeight, image, false));
        QCOMPARE(static_cast<int>(log->reads.size()), reads);
    }

    // Drawing on a loaded bitmap makes its pixels its own: whatever reads
    // them afterwards sees the drawing, not the file.
    void drawingOnALoadedBitmapIsKept()
    {
        const WorkDir dir;
        const Pixmap image = fixture(90, 80);
        writeBmp("110.bmp", image);
        vcl::TBitmap b;
        b.LoadFromFile("110.bmp");
        b.Canvas()->FillRect(vcl::Rect(10, 20, 30, 25));
        Pixmap want = image;
        raster::fill(want, {10, 20, 30, 25}, raster::kWhite);
        QCOMPARE(b.Canvas()->Pixels[12][22], vcl::clWhite);
        COMPARE_PICTURE(b.Image(), want);
        COMPARE_PICTURE(drawnThroughCanvas(b, 50, 40, -5, -5), drawnOnWhite(want, 50, 40, -5, -5));
    }

    // RLE data of many read steps, in commands of every length: the ends of
    // the steps cut commands at places of every kind.
    void rleDataOfManyReadSteps()
    {
        bmptest::BmpFile f;
        f.width = 4000;
        f.height = 700;
        f.bitCount = 8;
        f.compression = 1;
        for (std::uint32_t i = 0; i < 256; ++i)
            f.palette.push_back((i * 0x070503u) & 0xFFFFFFu);
        std::mt19937 rng(7);
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width;) {
                const int n = std::min(f.width - x, 3 + static_cast<int>(rng() % 253));
                if (n < 3) {
                    f.pixels.insert(f.pixels.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(rng())});
                } else {
                    f.pixels.insert(f.pixels.end(), {0, static_cast<std::uint8_t>(n)});
                    for (int k = 0; k < n + (n & 1); ++k)
                        f.pixels.push_back(static_cast<std::uint8_t>(rng()));
                }
                x += n;
            }
            f.pixels.insert(f.pixels.end(), {0, 0});
        }
        f.pixels.insert(f.pixels.end(), {0, 1});
        QVERIFY(f.pixels.size() > 3 * rleReadStep());
        const std::vector<std::uint8_t> bytes = bmptest::build(f);
        const WorkDir dir;
        writeBytes(QStringLiteral("110.bmp"), bytes);
        vcl::TBitmap b;
        QCOMPARE(outcomeOfLoad(b), QStringLiteral("loads"));
        COMPARE_PICTURE(b.Image(), decoded(bytes));
    }

    // The working folder is the root: the dialog names "/110.bmp".
    void workingFolderIsTheRoot()
    {
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QStringLiteral("/")));
        vcl::TBitmap b;
        const QString missing = outcomeOfLoad(b);
        QDir::setCurrent(previous);
        if (QFile::exists(QStringLiteral("/110.bmp")))
            QFAIL("/110.bmp exists: this machine cannot show the missing file's dialog");
        QVERIFY2(missing.contains(QString::fromUtf8(" /110.bmp は開けません。")), qPrintable(missing));
    }

    void pseudoFilesAreRead()
    {
        // Files under /proc report a size of 0 and still yield their text.
        const std::unique_ptr<vcl::FileSource> file = vcl::openFile("/proc/self/status");
        std::vector<std::uint8_t> status;
        for (std::size_t n = 1; n > 0;) {
            std::uint8_t chunk[4096];
            n = file->readAt(status.size(), chunk, sizeof chunk);
            status.insert(status.end(), chunk, chunk + n);
        }
        QVERIFY(status.size() > 5);
        QCOMPARE(std::string(status.begin(), status.begin() + 5), std::string("Name:"));
        QCOMPARE(status.back(), std::uint8_t{'\n'});
        vcl::TBitmap b;
        QVERIFY_THROWS_EXCEPTION(vcl::EInvalidGraphic, b.LoadFromFile("/proc/self/status"));
        // pagemap yields eight bytes for every page of the address space:
        // read to its end it would exhaust the memory, and it is no bitmap.
        QVERIFY_THROWS_EXCEPTION(vcl::EInvalidGraphic, b.LoadFromFile("/proc/self/pagemap"));
    }
};

COPYMODE_WIDGET_TEST_MAIN(LoadingTest)
#include "tst_loading.moc"
