// The whole composite redraw, from the handler to the painted image area,
// against the work the window shows: the same redraw of a 212 x 353 picture
// of the same layout, which is all the image area holds. RLE pictures are
// decoded whole, so theirs is decoding the file twice. Beside each, the
// reads alone: the very reads that redraw makes of its file, replayed on one
// open file with nothing else, which no redraw can undercut. Every picture
// lives once on disk and once on tmpfs. Also the peak and the resident memory
// around one large redraw (in a fresh child process) and a burst of queued
// clicks.
//
//   cmake --preset release && cmake --build --preset release
//   ./build/release/bench/redraw_bench    (interleaved repetitions by default)

#include "Unit1.h"

#include "BenchSupport.h"
#include "BmpBuilder.h"
#include "raster/Bmp.h"
#include "raster/Pixmap.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/Graphics.h"
#include "vcl/ImageFile.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Picture {
    const char* name;
    int width;
    int height;
    int bits; // 24 or 8
    bool rle;
    const char* anchor; // the picture whose redraw this one's is measured against; null for an anchor
};

constexpr Picture kPictures[] = {
    {"212x353-24bit", 212, 353, 24, false, nullptr},
    {"4096x4096-24bit", 4096, 4096, 24, false, "212x353-24bit"},
    {"8192x8192-24bit", 8192, 8192, 24, false, "212x353-24bit"},
    {"32768x2048-24bit", 32768, 2048, 24, false, "212x353-24bit"},
    {"212x353-8bit", 212, 353, 8, false, nullptr},
    {"4096x4096-8bit", 4096, 4096, 8, false, "212x353-8bit"},
    {"8192x8192-8bit", 8192, 8192, 8, false, "212x353-8bit"},
    {"32768x2048-8bit", 32768, 2048, 8, false, "212x353-8bit"},
    {"4096x4096-rle8", 4096, 4096, 8, true, nullptr},
};

const Picture& picture(const std::string& name)
{
    for (const Picture& p : kPictures)
        if (name == p.name)
            return p;
    std::abort();
}

std::vector<std::uint32_t> palette()
{
    std::vector<std::uint32_t> colours;
    for (std::uint32_t i = 0; i < 256; ++i)
        colours.push_back((i * 0x010307u) & 0xFFFFFFu);
    return colours;
}

// A row of pixel bytes with a pattern that differs from row to row.
std::vector<std::uint8_t> rowBytes(const Picture& p, int y)
{
    const std::size_t stride = (static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.bits) + 31) / 32 * 4;
    std::vector<std::uint8_t> row(stride, 0);
    const std::size_t used = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.bits / 8);
    for (std::size_t i = 0; i < used; ++i)
        row[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(y) * 3);
    return row;
}

// 8-bit RLE of runs 1 to 16 pixels long, so the decoder works through many
// short commands as it would on a real picture.
std::vector<std::uint8_t> rlePixels(const Picture& p)
{
    std::vector<std::uint8_t> out;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width;) {
            const int run = std::min(1 + (x * 7 + y) % 16, p.width - x);
            out.push_back(static_cast<std::uint8_t>(run));
            out.push_back(static_cast<std::uint8_t>(x ^ y));
            x += run;
        }
        out.push_back(0);
        out.push_back(0); // end of line
    }
    out.push_back(0);
    out.push_back(1); // end of picture
    return out;
}

// The headers of `p` with its pixels after them; uncompressed rows are
// written a row at a time, so no picture is ever whole in memory.
void writePicture(const Picture& p, const QString& path, std::vector<std::uint8_t>* keep)
{
    bmptest::BmpFile f;
    f.width = p.width;
    f.height = p.height;
    f.bitCount = static_cast<std::uint16_t>(p.bits);
    f.compression = p.rle ? 1 : 0;
    if (p.bits == 8)
        f.palette = palette();
    if (p.rle)
        f.pixels = rlePixels(p);
    const std::vector<std::uint8_t> head = bmptest::build(f);
    QFile out(path);
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
              out.write(reinterpret_cast<const char*>(head.data()), static_cast<qint64>(head.size())) ==
                  static_cast<qint64>(head.size());
    for (int y = 0; ok && !p.rle && y < p.height; ++y) {
        const std::vector<std::uint8_t> row = rowBytes(p, y);
        ok = out.write(reinterpret_cast<const char*>(row.data()), static_cast<qint64>(row.size())) ==
             static_cast<qint64>(row.size());
    }
    if (!ok)
        qFatal("cannot write %s", qPrintable(path));
    if (keep)
        *keep = head;
}

// Where the files live: the temporary folder (a disk here) or tmpfs.
struct Storage {
    const char* name;
    const char* root; // null: the system's temporary folder
};
constexpr Storage kStorages[] = {{"disk", nullptr}, {"tmpfs", "/dev/shm"}};

struct Read {
    std::uint64_t offset;
    std::size_t bytes;
};

// Each picture gets its own directory with its own "110.bmp", written once.
struct Scene {
    std::unique_ptr<QTemporaryDir> dir;
    std::vector<std::uint8_t> bytes; // RLE only: the whole file, for decoding it twice
    std::vector<Read> reads;         // what one composite redraw reads of its file, once recorded
    Scene(const Picture& p, const Storage& s)
    {
        dir = s.root ? std::make_unique<QTemporaryDir>(QString::fromLatin1(s.root) + QStringLiteral("/redraw-XXXXXX"))
                     : std::make_unique<QTemporaryDir>();
        if (!dir->isValid())
            qFatal("no temporary folder under %s", s.root ? s.root : "the temporary folder");
        writePicture(p, dir->filePath(QStringLiteral("110.bmp")), p.rle ? &bytes : nullptr);
    }
};

Scene& scene(const Picture& p, const Storage& s)
{
    static std::map<std::pair<const Picture*, const Storage*>, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& found = scenes[{&p, &s}];
    if (!found)
        found = std::make_unique<Scene>(p, s);
    return *found;
}

TForm1& form()
{
    static TForm1* f = [] {
        auto* w = new TForm1;
        w->show(); // the image area at its designed 212 x 353
        QCoreApplication::processEvents();
        return w;
    }();
    return *f;
}

// What reaches the screen: the image area painted offscreen.
QImage& screen()
{
    static QImage image(form().Image1->size(), QImage::Format_RGB32);
    return image;
}

void redrawAndPaint(TForm1& f)
{
    f.Button1Click(nullptr);
    f.Image1->render(&screen());
}

struct Case {
    const Picture* picture;
    const Storage* storage;
};

void compositeRedraw(benchmark::State& state, Case c)
{
    Scene& s = scene(*c.picture, *c.storage);
    QDir::setCurrent(s.dir->path());
    TForm1& f = form();
    for (auto _ : state) {
        redrawAndPaint(f);
        benchmark::DoNotOptimize(screen().constBits());
    }
}

// Passes reads on to the real file and notes each.
class RecordedFile final : public vcl::FileSource {
public:
    RecordedFile(std::unique_ptr<vcl::FileSource> file, std::vector<Read>& reads)
        : file_(std::move(file)), reads_(reads)
    {
    }
    std::optional<std::uint64_t> size() const override { return file_->size(); }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
    {
        reads_.push_back({offset, n});
        return file_->readAt(offset, into, n);
    }
    void checkUnchanged() const override { file_->checkUnchanged(); }

private:
    std::unique_ptr<vcl::FileSource> file_;
    std::vector<Read>& reads_;
};

// The reads of one composite redraw (both loads' headers, the key pixel, the
// rows shown or the RLE data), replayed through a file opened as a load
// opens it: the part of the redraw no design that reads at the draw avoids.
void readsAlone(benchmark::State& state, Case c)
{
    Scene& s = scene(*c.picture, *c.storage);
    QDir::setCurrent(s.dir->path());
    if (s.reads.empty()) {
        const vcl::FileOpener previous = vcl::setFileOpener(
            [&](const std::string& name) { return std::make_unique<RecordedFile>(vcl::openFile(name), s.reads); });
        redrawAndPaint(form());
        vcl::setFileOpener(previous);
    }
    std::size_t most = 0;
    for (const Read& r : s.reads)
        most = std::max(most, r.bytes);
    raster::Bytes into(most);
    const std::unique_ptr<vcl::FileSource> file = vcl::openFile("110.bmp");
    for (auto _ : state) {
        for (const Read& r : s.reads)
            file->readAt(r.offset, into.data(), r.bytes);
        benchmark::DoNotOptimize(into.data());
    }
    state.counters["reads"] = static_cast<double>(s.reads.size());
}

void decodeTwice(benchmark::State& state, Case c)
{
    const std::vector<std::uint8_t>& bytes = scene(*c.picture, *c.storage).bytes;
    for (auto _ : state) {
        raster::Pixmap a = raster::decodeBmp(bytes);
        raster::Pixmap b = raster::decodeBmp(bytes);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}

// ---- ratios from the same run ----

// Seconds per iteration, the median when repeated.
std::optional<double> secondsPerIteration(const benchmark::BenchmarkReporter::Run& run)
{
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

// Summary lines go where they cannot spoil a machine-readable format.
std::FILE* summary = stdout;

std::string redrawName(const Picture& p, const Storage& s)
{
    return std::string("redraw/") + s.name + "/" + p.name;
}
std::string decodeName(const Picture& p, const Storage& s)
{
    return std::string("decodeTwice/") + s.name + "/" + p.name;
}
std::string readsName(const Picture& p, const Storage& s)
{
    return std::string("reads/") + s.name + "/" + p.name;
}

void printRatios(const bench::MedianReporter& median)
{
    std::fputs("\nComposite redraw (handler to painted image area), medians of this run, against the anchor: the "
               "redraw of the 212x353 picture of the same layout (what the image area shows) or, for RLE, decoding "
               "the file twice. \"reads\": the same redraw's reads of its file alone, on one open file.\n"
               "                           redraw    reads     anchor    redraw/anchor    reads/anchor\n",
               summary);
    for (const Storage& s : kStorages)
        for (const Picture& p : kPictures) {
            const bool anchor = !p.rle && !p.anchor;
            const double r = median[redrawName(p, s)], reads = median[readsName(p, s)];
            const double b = anchor ? r : median[p.rle ? decodeName(p, s) : redrawName(picture(p.anchor), s)];
            if (r <= 0 || b <= 0)
                continue;
            char ratio[40] = "(anchor)";
            if (!anchor)
                std::snprintf(ratio, sizeof ratio, "%5.2f (goal <= %s)", r / b, p.rle ? "1.2" : "2");
            if (reads > 0)
                std::fprintf(summary, "  %-5s %-17s %6.3f ms %6.3f ms %6.3f ms   %-18s %5.2f\n", s.name, p.name,
                             r * 1e3, reads * 1e3, b * 1e3, ratio, reads / b);
            else
                std::fprintf(summary, "  %-5s %-17s %6.3f ms     -     %6.3f ms   %-18s   -\n", s.name, p.name, r * 1e3,
                             b * 1e3, ratio);
        }
}

// ---- memory, in a fresh process ----

long statusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stol(line.substr(n + 1));
    return -1;
}

// In the child: the window idle, one redraw of the picture in `dir`, then
// its peak and what stays resident after it.
int measurePeak(const char* dir, const char* name)
{
    QDir::setCurrent(QString::fromLocal8Bit(dir));
    TForm1& f = form();
    redrawAndPaint(f); // fonts, the backing store and the allocator's first arenas
    QDir::setCurrent(QString::fromLocal8Bit(dir));
    const long idle = statusKiB("VmRSS");
    {
        // Resets the peak to the resident size now.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5" << std::flush;
    }
    const auto start = std::chrono::steady_clock::now();
    redrawAndPaint(f);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long peak = statusKiB("VmHWM");
    const long after = statusKiB("VmRSS");
    std::fprintf(summary,
                 "\nMemory of one %s redraw in a fresh process (idle window %.1f MiB): peak %.1f MiB above idle "
                 "(goal <= 32), %.1f MiB resident above idle after it (goal <= 16); the redraw took %.1f ms\n",
                 name, static_cast<double>(idle) / 1024.0, static_cast<double>(peak - idle) / 1024.0,
                 static_cast<double>(after - idle) / 1024.0, ms);
    std::fflush(summary);
    return idle > 0 && peak > 0 ? 0 : 1;
}

void peakInChild(const Picture& p)
{
    const std::string dir = scene(p, kStorages[0]).dir->path().toStdString();
    const std::string out = summary == stdout ? "stdout" : "stderr";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/proc/self/exe", "redraw_bench", "--peak-of", dir.c_str(), p.name, out.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fputs("\nPeak resident memory: the child process failed\n", summary);
}

// ---- a burst of clicks ----

void postClick(QWidget* w)
{
    const QPointF at = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(at);
    QCoreApplication::postEvent(
        w, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        w, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// 500 clicks queued at once on a 4096 x 4096 picture, alternating the check
// box and a new radio item (each one redraw), then one more: the time from
// the end of the burst until the window has that last click's picture.
void burst()
{
    constexpr int kClicks = 500;
    Scene& s = scene(picture("4096x4096-24bit"), kStorages[0]);
    QDir::setCurrent(s.dir->path());
    TForm1& f = form();
    QCoreApplication::processEvents();
    for (int k = 0; k < kClicks; ++k) {
        if (k % 2 == 0)
            postClick(f.CheckBox1);
        else
            postClick(f.RadioGroup1->Item((k / 2) % 15));
    }
    const int last = (f.RadioGroup1->ItemIndex() + 7) % 15;
    postClick(f.RadioGroup1->Item(last));
    // Queued behind every click: when it runs, they have all been handled.
    bool handled = false;
    QMetaObject::invokeMethod(f.Image1, [&] { handled = true; }, Qt::QueuedConnection);
    const auto start = std::chrono::steady_clock::now();
    while (!handled)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    f.Image1->render(&screen());
    if (f.RadioGroup1->ItemIndex() != last)
        std::fputs("\nBurst: the last click was not handled\n", summary);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(summary,
                 "\nBurst: %d clicks queued at once on a 4096x4096 picture, then one more: its picture is "
                 "painted %.3f s after the burst's end (goal <= 1 s), %.2f ms a click\n",
                 kClicks, seconds, seconds * 1e3 / (kClicks + 1));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && std::strcmp(argv[1], "--peak-of") == 0) {
        int qtArgc = 1;
        vcl::TApplication app(qtArgc, argv);
        summary = std::strcmp(argv[4], "stdout") == 0 ? stdout : stderr;
        return measurePeak(argv[2], argv[3]);
    }

    // --no-extras: the benchmarks alone, without the memory and the burst.
    bool extras = true;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-extras") == 0)
            extras = false;
        else
            argv[kept++] = argv[i];
    }
    // Interleaved repetitions, so that a busy moment of a shared machine
    // falls on every benchmark alike instead of on the few running then.
    std::vector<char*> args = bench::withDefaults(
        kept, argv,
        {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=25", "--benchmark_min_time=0.1",
         "--benchmark_report_aggregates_only=true"});
    summary = bench::summaryStream(args);

    int qtArgc = 1;
    vcl::TApplication app(qtArgc, argv);
    for (const Storage& s : kStorages)
        for (const Picture& p : kPictures) {
            const Case c{&p, &s};
            benchmark::RegisterBenchmark(redrawName(p, s).c_str(), compositeRedraw, c)
                ->Unit(benchmark::kMillisecond)
                ->MinWarmUpTime(0.2)
                ->UseRealTime();
            benchmark::RegisterBenchmark(readsName(p, s).c_str(), readsAlone, c)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            if (p.rle)
                benchmark::RegisterBenchmark(decodeName(p, s).c_str(), decodeTwice, c)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
        }
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data()))
        return 1;
    bench::MedianReporter median(secondsPerIteration);
    benchmark::RunSpecifiedBenchmarks(&median);
    printRatios(median);
    if (extras) {
        peakInChild(picture("8192x8192-24bit"));
        peakInChild(picture("32768x2048-24bit"));
        burst();
    }
    benchmark::Shutdown();
    return 0;
}
