// The whole composite redraw, from the handler to the painted image area,
// next to the physical floor of what it must do: copying the file's bytes
// twice (both loads read the whole file), or for a compressed file decoding
// it twice. Also the peak resident memory of one large redraw (in a fresh
// child process) and a burst of queued clicks.
//
//   cmake --preset release && cmake --build --preset release
//   ./build/release/bench/redraw_bench --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true   (one line)

#include "Unit1.h"

#include "BmpBuilder.h"
#include "raster/Bmp.h"
#include "raster/BmpEncode.h"
#include "raster/Pixmap.h"
#include "Sample.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/Graphics.h"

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
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> file24(int side)
{
    raster::Pixmap p = raster::Pixmap::forOverwrite(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            p.setPixel(x, y, raster::rgb(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                         static_cast<std::uint8_t>(x ^ y)));
    return raster::encodeBmp24(p);
}

// 8-bit RLE of runs 1 to 16 pixels long, so the decoder works through many
// short commands as it would on a real picture.
std::vector<std::uint8_t> fileRle8(int side)
{
    bmptest::BmpFile f;
    f.width = side;
    f.height = side;
    f.bitCount = 8;
    f.compression = 1;
    for (std::uint32_t i = 0; i < 256; ++i)
        f.palette.push_back((i * 0x010307u) & 0xFFFFFFu);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side;) {
            const int run = std::min(1 + (x * 7 + y) % 16, side - x);
            f.pixels.push_back(static_cast<std::uint8_t>(run));
            f.pixels.push_back(static_cast<std::uint8_t>(x ^ y));
            x += run;
        }
        f.pixels.push_back(0);
        f.pixels.push_back(0); // end of line
    }
    f.pixels.push_back(0);
    f.pixels.push_back(1); // end of picture
    return bmptest::build(f);
}

struct Picture {
    const char* name;
    int side; // 0: the 160 x 120 sample
    bool rle;
};

constexpr Picture kPictures[] = {
    {"sample160x120", 0, false}, {"1024x1024", 1024, false}, {"4096x4096", 4096, false},
    {"8192x8192", 8192, false},  {"rle8-4096x4096", 4096, true},
};

std::vector<std::uint8_t> bytesOf(const Picture& p)
{
    if (p.rle)
        return fileRle8(p.side);
    if (p.side == 0)
        return raster::encodeBmp24(sample::makeSample());
    return file24(p.side);
}

// Each picture gets its own directory with its own "110.bmp", written once.
struct Scene {
    QTemporaryDir dir;
    std::vector<std::uint8_t> bytes;
    explicit Scene(const Picture& p) : bytes(bytesOf(p))
    {
        QFile f(dir.filePath("110.bmp"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()))
                   != static_cast<qint64>(bytes.size()))
            qFatal("cannot write %s", qPrintable(f.fileName()));
    }
};

Scene& scene(const Picture& p)
{
    static std::map<const Picture*, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& s = scenes[&p];
    if (!s)
        s = std::make_unique<Scene>(p);
    return *s;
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

void compositeRedraw(benchmark::State& state, const Picture* p)
{
    Scene& s = scene(*p);
    QDir::setCurrent(s.dir.path());
    TForm1& f = form();
    for (auto _ : state) {
        redrawAndPaint(f);
        benchmark::DoNotOptimize(screen().constBits());
    }
}

void memcpyTwice(benchmark::State& state, const Picture* p)
{
    const std::vector<std::uint8_t>& from = scene(*p).bytes;
    std::vector<std::uint8_t> a(from.size(), 1), b(from.size(), 2); // warm: every page is in
    for (auto _ : state) {
        std::memcpy(a.data(), from.data(), from.size());
        std::memcpy(b.data(), from.data(), from.size());
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

void decodeTwice(benchmark::State& state, const Picture* p)
{
    const std::vector<std::uint8_t>& bytes = scene(*p).bytes;
    for (auto _ : state) {
        raster::Pixmap a = raster::decodeBmp(bytes);
        raster::Pixmap b = raster::decodeBmp(bytes);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}

// ---- ratios from the same run ----

// Medians when repeated, else the one measurement; seconds per iteration.
std::map<std::string, double>& medians()
{
    static std::map<std::string, double> m;
    return m;
}

template <class Base>
class Recording : public Base {
public:
    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.error_occurred)
                continue;
            const bool aggregate = run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median")
                continue;
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.function_name;
            if (aggregate || !medians().count(name) || !repeated_)
                medians()[name] = seconds;
        }
        Base::ReportRuns(runs);
    }
    bool repeated_ = false;
};

std::unique_ptr<benchmark::BenchmarkReporter> reporterFor(const std::string& format, bool repeated)
{
    auto make = [&](auto* r) {
        r->repeated_ = repeated;
        return std::unique_ptr<benchmark::BenchmarkReporter>(r);
    };
    if (format == "csv") {
        // Deprecated upstream, still what --benchmark_format=csv asks for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return make(new Recording<benchmark::CSVReporter>);
#pragma GCC diagnostic pop
    }
    if (format == "json")
        return make(new Recording<benchmark::JSONReporter>);
    return make(new Recording<benchmark::ConsoleReporter>);
}

// Summary lines go where they cannot spoil a machine-readable format.
std::ostream* summary = &std::cout;

void printRatios()
{
    *summary << "\nComposite redraw (handler to painted image area) over its floor, medians of this run:\n";
    for (const Picture& p : kPictures) {
        const std::string redraw = std::string("redraw/") + p.name;
        const std::string floor = std::string(p.rle ? "decodeTwice/" : "memcpyTwice/") + p.name;
        if (!medians().count(redraw) || !medians().count(floor))
            continue;
        const double r = medians()[redraw], f = medians()[floor];
        char line[200];
        std::snprintf(line, sizeof line, "  %-16s redraw %9.3f ms  %s %9.3f ms  ratio %5.2f (goal %s)\n", p.name,
                      r * 1e3, p.rle ? "decoding the file twice" : "memcpy of the file twice", f * 1e3, r / f,
                      p.rle ? "<= 1.5" : (p.side >= 4096 ? "<= 3" : "none"));
        *summary << line;
    }
}

// ---- peak memory, in a fresh process ----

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

// In the child: one redraw of the picture in `dir`, then the peak.
int measurePeak(const char* dir)
{
    QDir::setCurrent(QString::fromLocal8Bit(dir));
    TForm1& f = form();
    const long before = statusKiB("VmHWM");
    const auto start = std::chrono::steady_clock::now();
    redrawAndPaint(f);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long after = statusKiB("VmHWM");
    const double fileKiB = static_cast<double>(QFile(QStringLiteral("110.bmp")).size()) / 1024.0;
    char line[400];
    std::snprintf(line, sizeof line,
                  "\nPeak resident memory of one 8192x8192 redraw in a fresh process: %.0f MiB "
                  "(%.2f x the %.0f MiB file; goal < 2.5 x), of which %.0f MiB (%.2f x the file) "
                  "came with the redraw and %.0f MiB was there before (Qt, the window); this first redraw, "
                  "its buffers new, took %.0f ms\n",
                  static_cast<double>(after) / 1024.0, static_cast<double>(after) / fileKiB, fileKiB / 1024.0,
                  static_cast<double>(after - before) / 1024.0, static_cast<double>(after - before) / fileKiB,
                  static_cast<double>(before) / 1024.0, ms);
    *summary << line << std::flush;
    return before > 0 && after > 0 ? 0 : 1;
}

void peakInChild()
{
    const Picture& big = kPictures[3];
    const std::string dir = scene(big).dir.path().toStdString();
    const std::string out = summary == &std::cout ? "stdout" : "stderr";
    std::cout << std::flush;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/proc/self/exe", "redraw_bench", "--peak-of", dir.c_str(), out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        *summary << "\nPeak resident memory: the child process failed\n";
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
    Scene& s = scene(kPictures[2]);
    QDir::setCurrent(s.dir.path());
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
        *summary << "\nBurst: the last click was not handled\n";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[200];
    std::snprintf(line, sizeof line,
                  "\nBurst: %d clicks queued at once on a 4096x4096 picture, then one more: its picture is "
                  "painted %.2f s after the burst's end (goal < 30 s), %.1f ms a click\n",
                  kClicks, seconds, seconds * 1e3 / (kClicks + 1));
    *summary << line;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && std::strcmp(argv[1], "--peak-of") == 0) {
        int qtArgc = 1;
        vcl::TApplication app(qtArgc, argv);
        summary = std::strcmp(argv[3], "stdout") == 0 ? &std::cout : &std::cerr;
        return measurePeak(argv[2]);
    }

    std::string format = "console";
    bool repeated = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--benchmark_format=", 0) == 0)
            format = a.substr(std::strlen("--benchmark_format="));
        if (a.rfind("--benchmark_repetitions=", 0) == 0)
            repeated = std::stoi(a.substr(std::strlen("--benchmark_repetitions="))) > 1;
    }
    if (format != "console")
        summary = &std::cerr;
    // --no-extras: the benchmarks alone, without the peak memory and the burst.
    bool extras = true;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-extras") == 0)
            extras = false;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;

    vcl::TApplication app(argc, argv);
    for (const Picture& p : kPictures) {
        // Warmed up: the redraws of a session after its first, whose buffers
        // are new (that one is timed with the peak memory below).
        benchmark::RegisterBenchmark((std::string("redraw/") + p.name).c_str(), compositeRedraw, &p)
            ->Unit(benchmark::kMillisecond)
            ->MinWarmUpTime(0.2)
            ->UseRealTime();
        benchmark::RegisterBenchmark(((p.rle ? "decodeTwice/" : "memcpyTwice/") + std::string(p.name)).c_str(),
                                     p.rle ? decodeTwice : memcpyTwice, &p)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const auto reporter = reporterFor(format, repeated);
    benchmark::RunSpecifiedBenchmarks(reporter.get());
    printRatios();
    if (extras) {
        peakInChild();
        burst();
    }
    benchmark::Shutdown();
    return 0;
}
