// Composite redraws of the window, driven as a click drives them (through
// the handler's frame, which reads a changed file again), while another
// process or thread changes "110.bmp": seven real writers at three rates,
// changes of the times alone, locks and leases. Each redraw is paired, at
// the same moment, with one whose loads read the whole file in one read.
// Each ends as a picture of whole versions, a wrong picture or a dialog.
// Then the memory and time an RLE picture costs beside an uncompressed one.
// As root (it mounts tmpfs and two ext4 images, one of whole-second times):
//   QT_QPA_PLATFORM=offscreen build/release/bench/tear_bench [seconds per row] [tmpfs|ext4|"ext4 -I 128"|memory]

#include "SaveInPlace.h"
#include "Unit1.h"
#include "raster/BmpEncode.h"
#include "raster/Pixmap.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/Events.h"
#include "vcl/Graphics.h"
#include "vcl/ImageFile.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kWidth = 4096, kHeight = 400;
const raster::Pixel kColours[] = {raster::rgb(255, 0, 0), raster::rgb(0, 0, 255), raster::rgb(0, 255, 255)};

// A file read whole in one read at the open, then served from memory.
class ReadInOneGo final : public vcl::FileSource {
public:
    explicit ReadInOneGo(const std::string& name)
    {
        const std::unique_ptr<vcl::FileSource> file = vcl::openFile(name);
        bytes_.resize(static_cast<std::size_t>(file->size().value_or(0)));
        bytes_.resize(file->readAt(0, bytes_.data(), bytes_.size()));
    }
    std::optional<std::uint64_t> size() const override
    {
        return bytes_.empty() ? std::nullopt : std::optional<std::uint64_t>(bytes_.size());
    }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
    {
        if (offset >= bytes_.size())
            return 0;
        const std::size_t got = std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(into, bytes_.data() + offset, got);
        return got;
    }
    void checkUnchanged() const override {}

private:
    std::vector<std::uint8_t> bytes_;
};

// Closes every dialog as soon as it is open, and counts it.
class Dialogs : public QObject {
public:
    Dialogs()
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
                ++count;
                last = box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(2);
    }
    int count = 0;
    QString last;

private:
    QTimer timer_;
};

int run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Changes the file until stopped, one change, then a pause.
class Changer {
public:
    Changer(std::function<void(std::size_t)> change, milliseconds pause)
        : thread_([this, change = std::move(change), pause] {
              for (std::size_t k = 0; !stop_; ++k) {
                  change(k);
                  std::this_thread::sleep_for(pause);
              }
          })
    {
    }
    ~Changer()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Tally {
    int whole = 0, wrong = 0, dialogs = 0;
};

raster::Pixmap expected(int w, int h, raster::Pixel colour)
{
    raster::Pixmap out(w, h, raster::kWhite);
    for (int y = 50; y < std::min(h, 50 + kHeight); ++y)
        for (int x = 50; x < std::min(w, 50 + kWidth); ++x)
            out.setPixel(x, y, colour);
    return out;
}

struct Bench {
    TForm1& form;
    Dialogs& dialogs;
    std::vector<raster::Pixmap> wanted;
    double seconds;

    void redraw(bool oneRead, Tally& t)
    {
        const vcl::FileOpener previous = vcl::setFileOpener(
            oneRead ? vcl::FileOpener([](const std::string& name) { return std::make_unique<ReadInOneGo>(name); })
                    : vcl::FileOpener());
        const int before = dialogs.count;
        vcl::callHandler(form.CheckBox1, form.CheckBox1->OnClick);
        vcl::setFileOpener(previous);
        if (dialogs.count != before) {
            ++t.dialogs;
            return;
        }
        const vcl::TBitmap* shown = form.Image1->Picture()->Graphic();
        const raster::Pixmap& p = shown->Image();
        for (const raster::Pixmap& w : wanted)
            if (p == w) {
                ++t.whole;
                return;
            }
        ++t.wrong;
    }

    // Pairs of redraws, the window's and the whole-file loader's, 20 a
    // second for the row's time (or back to back, when `paced` is off).
    std::pair<Tally, Tally> row(bool paced = true)
    {
        Tally window, oneRead;
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        for (auto next = Clock::now(); Clock::now() < end; next += milliseconds(50)) {
            redraw(false, window);
            redraw(true, oneRead);
            QCoreApplication::processEvents();
            if (paced)
                std::this_thread::sleep_until(next + milliseconds(50));
        }
        return {window, oneRead};
    }
};

void print(const char* fs, const char* what, const char* rate, const std::pair<Tally, Tally>& r)
{
    std::printf("| %-13s | %-22s | %-12s | %5d | %5d | %7d | %5d | %5d | %7d |\n", fs, what, rate, r.first.whole,
                r.first.wrong, r.first.dialogs, r.second.whole, r.second.wrong, r.second.dialogs);
    std::fflush(stdout);
}

void writeWhole(const char* name, const std::vector<std::uint8_t>& bytes)
{
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::close(fd);
}

// A process holding the file: an exclusive flock() for `holdMs` every
// `everyMs`, or a write lease let go when the kernel asks (or never).
pid_t holder(bool lease, int holdMs, int everyMs)
{
    const pid_t child = ::fork();
    if (child != 0) {
        std::this_thread::sleep_for(milliseconds(100)); // until it holds the file
        return child;
    }
    static int fd = -1;
    fd = ::open("110.bmp", O_RDWR);
    if (lease) {
        struct sigaction sa {};
        sa.sa_handler = holdMs >= 0 ? +[](int) { ::fcntl(fd, F_SETLEASE, F_UNLCK); } : SIG_IGN;
        ::sigaction(SIGIO, &sa, nullptr);
        for (;;) {
            ::fcntl(fd, F_SETLEASE, F_WRLCK); // taken again a moment after it went, as file servers do
            timespec pause{0, 100'000'000};
            while (::nanosleep(&pause, &pause) != 0) // the lease's signal cuts it short
                ;
        }
    }
    for (;;) {
        ::flock(fd, LOCK_EX);
        const timespec hold{0, holdMs * 1'000'000L}, rest{0, (everyMs - holdMs) * 1'000'000L};
        ::nanosleep(&hold, nullptr);
        ::flock(fd, LOCK_UN);
        ::nanosleep(&rest, nullptr);
    }
}

void stop(pid_t child)
{
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

long statusKiB(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long v = -1;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, std::strlen(field)) == 0)
            v = std::atol(line + std::strlen(field));
    if (f)
        std::fclose(f);
    return v;
}

void resetPeak()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f); // the peak starts again from here
        std::fclose(f);
    }
}

// The peak above the idle window of the first redraw just after the save
// (the file's times cannot yet show a later save: its data is read at the
// load), then of ten redraws a second later (read at the draw).
void memoryRow(TForm1& form, Dialogs& dialogs, const char* what, const std::vector<std::uint8_t>& bytes)
{
    vcl::callHandler(form.CheckBox1, form.CheckBox1->OnClick); // every page the window needs is in
    writeWhole("110.bmp", bytes);
    resetPeak();
    long idle = statusKiB("VmRSS:");
    auto t0 = Clock::now();
    vcl::callHandler(form.CheckBox1, form.CheckBox1->OnClick);
    const double firstMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double firstMiB = static_cast<double>(statusKiB("VmHWM:") - idle) / 1024.0;
    std::this_thread::sleep_for(milliseconds(1000));
    resetPeak();
    idle = statusKiB("VmRSS:");
    const int dialogsBefore = dialogs.count;
    double worst = 0;
    for (int i = 0; i < 10; ++i) {
        t0 = Clock::now();
        vcl::callHandler(form.CheckBox1, form.CheckBox1->OnClick);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("| %-22s | %10zu | %8.1f | %8.1f | %8.1f | %8.1f | %d |\n", what, bytes.size(), firstMiB, firstMs,
                static_cast<double>(statusKiB("VmHWM:") - idle) / 1024.0, worst, dialogs.count - dialogsBefore);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    vcl::TApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const std::string only = argc > 2 ? argv[2] : ""; // one file system's rows
    if (::geteuid() != 0) {
        std::fprintf(stderr, "tear_bench mounts its file systems: run it as root\n");
        return 1;
    }
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    Dialogs dialogs;
    const vcl::TRect area = form.Image1->ClientRect();
    Bench bench{form, dialogs, {}, seconds};
    for (const raster::Pixel c : kColours)
        bench.wanted.push_back(expected(area.right, area.bottom, c));
    std::vector<std::vector<std::uint8_t>> versions;
    for (const raster::Pixel c : {kColours[0], kColours[1]})
        versions.push_back(raster::encodeBmp24(raster::Pixmap(kWidth, kHeight, c)));

    std::printf("Composite redraws paired at the same moments, 20 pairs a second for %.0f s a row, of a %d x %d "
                "24-bit picture (%zu bytes); image area %d x %d\n\n",
                seconds, kWidth, kHeight, versions[0].size(), area.right, area.bottom);
    const char* table = "| file system   | changes                | rate         | window: whole | wrong | dialogs | "
                        "whole-file loader: whole | wrong | dialogs |\n|---|---|---|---:|---:|---:|---:|---:|---:|\n";

    struct Fs {
        const char* name;
        std::vector<std::string> make; // empty: tmpfs
    };
    const std::string image = base + "/fs.img";
    const std::vector<Fs> systems = {
        {"tmpfs", {}},
        {"ext4", {"mkfs.ext4", "-q", "-F", image}},
        {"ext4 -I 128", {"mkfs.ext4", "-q", "-F", "-I", "128", image}},
        {"the temporary folder's", {"none"}}, // on request only: the machine's own disk
    };
    const std::string pil = "import sys, time\nfrom PIL import Image\nims = [Image.open(p) for p in ('red.bmp', "
                            "'blue.bmp')]\n[i.load() for i in ims]\npause = float(sys.argv[1])\nk = 0\nwhile True:\n"
                            "    ims[k % 2].save('110.bmp')\n    k += 1\n    time.sleep(pause)\n";
    bool headed = false;
    for (const Fs& fs : systems) {
        const bool memoryOnly = only == "memory";
        const bool mounted = fs.make.empty() || fs.make[0] != "none";
        if (only.empty() ? !mounted : only != fs.name && !(memoryOnly && fs.make.empty()))
            continue;
        const std::string mnt = base + "/mnt";
        ::mkdir(mnt.c_str(), 0700);
        if (!mounted) {
        } else if (fs.make.empty()) {
            if (run({"mount", "-t", "tmpfs", "-o", "size=256m", "tmpfs", mnt}) != 0)
                return 2;
        } else {
            if (::truncate(image.c_str(), 0) != 0 && errno != ENOENT)
                return 2;
            const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::ftruncate(fd, off_t{256} << 20) != 0)
                return 2;
            ::close(fd);
            if (run(fs.make) != 0 || run({"mount", "-o", "loop", image, mnt}) != 0)
                return 2;
        }
        QDir::setCurrent(QString::fromStdString(mnt));
        writeWhole("red.bmp", versions[0]);
        writeWhole("blue.bmp", versions[1]);
        writeWhole("110.bmp", versions[0]);
        if (fs.name == systems.front().name) {
            // The memory a redraw costs above the idle window (peak), per kind of file.
            std::printf("\n| 8192 x 8192 pixels | bytes | just saved: peak above idle, MiB | redraw, ms | a second later: peak, MiB | slowest of 10, ms | dialogs |\n");
            std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
            memoryRow(form, dialogs, "24-bit, uncompressed",
                      raster::encodeBmp24(raster::Pixmap(8192, 8192, raster::rgb(0, 0, 255))));
            std::vector<std::uint8_t> rle = raster::encodeBmp24(raster::Pixmap(1, 1, 0));
            // The 8-bit RLE header of 8192 x 8192, a two-entry table, then
            // rows of runs of 255 until about 1 KiB, and the end.
            rle.assign(14 + 40 + 8, 0);
            const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
                for (int i = 0; i < bytes; ++i)
                    rle[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
            };
            rle[0] = 'B';
            rle[1] = 'M';
            put(10, 14 + 40 + 8, 4);
            put(14, 40, 4);
            put(18, 8192, 4);
            put(22, 8192, 4);
            put(26, 1, 2);
            put(28, 8, 2);
            put(30, 1, 4);
            put(46, 2, 4);
            put(54, 0x0000FF, 4);
            put(58, 0xFF0000, 4);
            while (rle.size() < 1024 - 2)
                rle.insert(rle.end(), {255, 1});
            rle.insert(rle.end(), {0, 1});
            put(2, static_cast<std::uint32_t>(rle.size()), 4);
            memoryRow(form, dialogs, "8-bit RLE, 1 KiB", rle);
            std::printf("\n");
        }
        if (!memoryOnly) {
            if (!headed)
                std::printf("%s", table);
            headed = true;
            const char* source[] = {"red.bmp", "blue.bmp"};
            struct Writer {
                const char* name;
                std::function<void(std::size_t)> save;
            };
            const std::vector<Writer> writers = {
                {"convert", [&](std::size_t k) { run({"/usr/bin/convert", source[k % 2], "-type", "truecolor", "BMP3:110.bmp"}); }},
                {"mogrify", [](std::size_t) { run({"mogrify", "-negate", "110.bmp"}); }},
                {"Pillow save", {}},
                {"cp over it", [&](std::size_t k) { run({"cp", source[k % 2], "110.bmp"}); }},
                {"dd conv=notrunc", [&](std::size_t k) {
                     run({"dd", std::string("if=") + source[k % 2], "of=110.bmp", "conv=notrunc", "bs=1M", "status=none"});
                 }},
                {"truncate, write", [&](std::size_t k) {
                     const int fd = ::open("110.bmp", O_WRONLY | O_TRUNC | O_CLOEXEC);
                     const auto& v = versions[k % 2];
                     if (fd >= 0 && ::write(fd, v.data(), v.size()) < 0)
                         std::abort();
                     ::close(fd);
                 }},
                {"temporary, rename", [&](std::size_t k) {
                     writeWhole("110.bmp.tmp", versions[k % 2]);
                     ::rename("110.bmp.tmp", "110.bmp");
                 }},
                {"pwrite, ftruncate", [&](std::size_t k) { testenv::saveInPlace("110.bmp", versions[k % 2]); }},
            };
            for (const Writer& w : writers)
                for (const auto& [rate, pause] : {std::pair{"1 a second", milliseconds(1000)},
                                                  {"every 100 ms", milliseconds(100)},
                                                  {"back to back", milliseconds(0)}}) {
                    writeWhole("110.bmp", versions[0]);
                    std::pair<Tally, Tally> r;
                    if (w.save) {
                        const Changer changer(w.save, pause);
                        r = bench.row();
                    } else {
                        pid_t py = 0;
                        const std::string p = std::to_string(static_cast<double>(pause.count()) / 1000.0);
                        const char* args[] = {"python3", "-c", pil.c_str(), p.c_str(), nullptr};
                        if (::posix_spawnp(&py, "python3", nullptr, nullptr, const_cast<char**>(args), environ) != 0)
                            return 3;
                        r = bench.row();
                        stop(py);
                    }
                    print(fs.name, w.name, rate, r);
                }

            // Changes of the times alone, and a rename exchange with a copy.
            writeWhole("110.bmp", versions[0]);
            writeWhole("copy.bmp", versions[0]);
            const std::vector<Writer> touches = {
                {"touch", [](std::size_t) { ::utimensat(AT_FDCWD, "110.bmp", nullptr, 0); }},
                {"chmod, same mode", [](std::size_t) { ::chmod("110.bmp", 0644); }},
                {"chown, same owner", [](std::size_t) { ::chown("110.bmp", 0, 0); }},
                {"extended attribute", [](std::size_t k) {
                     const std::string v = std::to_string(k);
                     if (::setxattr("110.bmp", "user.bench", v.data(), v.size(), 0) != 0)
                         ::setxattr("110.bmp", "trusted.bench", v.data(), v.size(), 0);
                 }},
                {"exchange with a copy", [](std::size_t) {
                     ::renameat2(AT_FDCWD, "copy.bmp", AT_FDCWD, "110.bmp", RENAME_EXCHANGE);
                 }},
            };
            for (const Writer& w : touches)
                for (const auto& [rate, pause] :
                     {std::pair{"every 100 ms", milliseconds(100)}, {"every 1 ms", milliseconds(1)}}) {
                    const Changer changer(w.save, pause);
                    print(fs.name, w.name, rate, bench.row());
                }

            // Locks and leases of another process.
            writeWhole("110.bmp", versions[0]);
            {
                const pid_t h = holder(false, 1, 100);
                print(fs.name, "flock 1 ms of 100", "", bench.row());
                stop(h);
            }
            {
                const pid_t h = holder(false, 1, 2);
                print(fs.name, "flock 1 ms of 2", "", bench.row());
                stop(h);
            }
            {
                const pid_t h = holder(true, 0, 0);
                print(fs.name, "lease, let go", "", bench.row());
                stop(h);
            }
            {
                const pid_t h = holder(true, -1, 0);
                const auto t0 = Clock::now();
                Tally t;
                bench.redraw(false, t);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                stop(h);
                std::printf("| %-13s | lease, never let go    | one redraw: %d dialog(s) after %.0f ms: %s |\n", fs.name,
                            t.dialogs, ms, qPrintable(dialogs.last.simplified()));
            }

        }
        QDir::setCurrent(QString::fromStdString(base));
        if (mounted && run({"umount", mnt}) != 0)
            return 4;
        for (const char* f : {"110.bmp", "red.bmp", "blue.bmp", "copy.bmp", "110.bmp.tmp"})
            ::unlink((mnt + "/" + f).c_str());
        ::rmdir(mnt.c_str());
    }
    ::unlink(image.c_str());
    return 0;
}
