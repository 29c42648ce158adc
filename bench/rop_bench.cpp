// Raster operations in megapixels per second, side by side with memcpy of the
// destination's bytes and with QPainter's raster-op composition modes, all on
// one thread. After the runs it prints each result as a ratio to memcpy and to
// Qt for the same size, from the medians and from the best repetitions.
//
//   rop_bench [--qt-threads=N] [benchmark flags]
//
// --qt-threads=0 leaves Qt's global thread pool at its default size.

#include "CopyModes.h"
#include "Rop.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using raster::Pixel;
using raster::Pixmap;

struct Size {
    int w, h;
    std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};

constexpr Size kSizes[] = {{4096, 4096}, {212, 353}};
constexpr Pixel kPattern = raster::kWhite; // the program's brush
constexpr raster::RopCode kGenericCode = 0x00E20746;
// Pattern bits that differ from each other keep all three operands in play,
// which is what exercises the general row loop.
constexpr Pixel kMixedPattern = 0xFF3C9A65;

Pixmap randomPixmap(Size s, unsigned seed) {
    Pixmap pm(s.w, s.h);
    std::mt19937 rng(seed);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            pm.setPixel(x, y, static_cast<Pixel>(rng()) | raster::kAlphaMask);
    return pm;
}

QImage toQImage(const Pixmap& pm) {
    QImage img(pm.width(), pm.height(), QImage::Format_RGB32);
    for (int y = 0; y < pm.height(); ++y)
        std::memcpy(img.scanLine(y), pm.row(y), pm.bytesPerLine());
    return img;
}

// How Qt draws a mode, where it has an equivalent.
struct QtOp {
    QPainter::CompositionMode mode;
    bool fillWithPattern; // P-only modes: a solid rectangle fill instead of an image draw
};

std::optional<QtOp> qtEquivalent(std::string_view label) {
    static const std::map<std::string_view, QtOp> ops{
        {"cmBlackness", {QPainter::RasterOp_ClearDestination, false}},
        {"cmDstInvert", {QPainter::RasterOp_NotDestination, false}},
        {"cmMergePaint", {QPainter::RasterOp_NotSourceOrDestination, false}},
        {"cmNotSrcCopy", {QPainter::RasterOp_NotSource, false}},
        {"cmNotSrcErase", {QPainter::RasterOp_NotSourceAndNotDestination, false}},
        {"cmPatCopy", {QPainter::CompositionMode_Source, true}},
        {"cmPatInvert", {QPainter::RasterOp_SourceXorDestination, true}},
        {"cmSrcAnd", {QPainter::RasterOp_SourceAndDestination, false}},
        {"cmSrcCopy", {QPainter::CompositionMode_Source, false}},
        {"cmSrcErase", {QPainter::RasterOp_SourceAndNotDestination, false}},
        {"cmSrcInvert", {QPainter::RasterOp_SourceXorDestination, false}},
        {"cmSrcPaint", {QPainter::RasterOp_SourceOrDestination, false}},
        {"cmWhiteness", {QPainter::RasterOp_SetDestination, false}},
    };
    const auto it = ops.find(label);
    if (it == ops.end())
        return std::nullopt;
    return it->second;
}

void drawQt(QPainter& painter, const QtOp& op, const QImage& src) {
    if (op.fillWithPattern)
        painter.fillRect(src.rect(), QColor::fromRgb(kPattern));
    else
        painter.drawImage(0, 0, src);
}

// Images are made once per size and reused by every benchmark of that size.
struct Images {
    Pixmap src, dest;
    QImage qsrc, qdest;
};

Images& imagesFor(Size s) {
    static std::map<int, std::unique_ptr<Images>> cache;
    auto& slot = cache[s.w * 100000 + s.h];
    if (!slot) {
        slot = std::make_unique<Images>();
        slot->src = randomPixmap(s, 1);
        slot->dest = randomPixmap(s, 2);
        slot->qsrc = toQImage(slot->src);
        slot->qdest = toQImage(slot->dest);
    }
    return *slot;
}

void setPixelCount(benchmark::State& state, Size s) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s.w * s.h);
}

void benchMemcpy(benchmark::State& state, Size s) {
    Images& im = imagesFor(s);
    const std::size_t bytes = static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h) * sizeof(Pixel);
    for (auto _ : state) {
        std::memcpy(im.dest.data(), im.src.data(), bytes);
        benchmark::ClobberMemory();
    }
    setPixelCount(state, s);
}

void benchRop(benchmark::State& state, Size s, raster::RopCode code, Pixel pattern) {
    Images& im = imagesFor(s);
    for (auto _ : state) {
        raster::blitRop3(im.dest, im.dest.rect(), im.src, im.src.rect(), code, pattern);
        benchmark::ClobberMemory();
    }
    setPixelCount(state, s);
}

void benchQt(benchmark::State& state, Size s, QtOp op) {
    Images& im = imagesFor(s);
    QPainter painter(&im.qdest);
    painter.setCompositionMode(op.mode);
    for (auto _ : state) {
        drawQt(painter, op, im.qsrc);
        benchmark::ClobberMemory();
    }
    painter.end();
    setPixelCount(state, s);
}

// Qt must compute the same function, or comparing speeds means nothing.
int checkQtAgrees() {
    const Size s{67, 13};
    const Pixmap src = randomPixmap(s, 3), dest = randomPixmap(s, 4);
    int bad = 0;
    for (const raster::CopyMode& mode : raster::kCopyModes) {
        const auto op = qtEquivalent(mode.label);
        if (!op)
            continue;
        Pixmap ours = dest;
        raster::blitRop3(ours, ours.rect(), src, src.rect(), mode.code, kPattern);
        QImage theirs = toQImage(dest);
        {
            QPainter painter(&theirs);
            painter.setCompositionMode(op->mode);
            drawQt(painter, *op, toQImage(src));
        }
        for (int y = 0; y < s.h; ++y)
            if (std::memcmp(theirs.constScanLine(y), ours.row(y), ours.bytesPerLine()) != 0) {
                std::fprintf(stderr, "Qt's equivalent of %s differs from ours (row %d)\n", std::string(mode.label).c_str(), y);
                ++bad;
                break;
            }
    }
    return bad;
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// Keeps every result for the ratio table printed after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.error_occurred)
                continue;
            const auto it = run.counters.find("items_per_second");
            if (it == run.counters.end())
                continue;
            const std::string& name = run.run_name.function_name;
            const double mpps = it->second.value / 1e6;
            if (run.run_type == Run::RT_Iteration) {
                best_[name] = std::max(best_[name], mpps);
                if (!median_.count(name) || run.repetitions <= 1)
                    median_[name] = mpps;
            } else if (run.aggregate_name == "median") {
                median_[name] = mpps;
            }
        }
    }

    // With repetitions, the median of each, then the best repetition of each
    // (the latter is less disturbed by other work on the machine).
    void printTables(int qtThreadsSeen) const {
        printTable("median", median_, qtThreadsSeen);
        if (best_ != median_)
            printTable("best repetition", best_, qtThreadsSeen);
    }

private:
    using Results = std::map<std::string, double>;

    static void printTable(const char* which, const Results& r, int qtThreadsSeen) {
        std::printf("\nMegapixels/s (%s) and ratios; pattern white, one thread for ours (threads seen during Qt's "
                    "runs: %d)\n",
                    which, qtThreadsSeen);
        std::printf("%-14s %-10s %9s %9s %9s %8s %8s\n", "mode", "size", "ours", "memcpy", "Qt", "/memcpy", "/Qt");
        const auto value = [&r](const std::string& name) {
            const auto it = r.find(name);
            return it == r.end() ? 0.0 : it->second;
        };
        for (const Size& s : kSizes) {
            const double mem = value("memcpy/" + s.name());
            if (mem == 0)
                continue; // filtered out
            const auto line = [&](const std::string& label, const std::string& key) {
                const double ours = value("rop/" + key + "/" + s.name());
                const double qt = value("qt/" + key + "/" + s.name());
                std::printf("%-14s %-10s %9.0f %9.0f ", label.c_str(), s.name().c_str(), ours, mem);
                if (qt > 0)
                    std::printf("%9.0f %8.2f %8.2f\n", qt, ours / mem, ours / qt);
                else
                    std::printf("%9s %8.2f %8s\n", "-", ours / mem, "-");
            };
            for (const raster::CopyMode& mode : raster::kCopyModes)
                line(std::string(mode.label), std::string(mode.label));
            line("0xE2 white P", "generic_0xE2");
            line("0xE2 mixed P", "generic_0xE2_mixedP");
        }
    }

    Results median_, best_;
};

} // namespace

int main(int argc, char** argv) {
    int qtThreads = 1;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--qt-threads=", 13) == 0)
            qtThreads = std::atoi(argv[i] + 13);
        else
            args.push_back(argv[i]);
    }
    int qtArgc = 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(qtArgc, argv);
    if (qtThreads > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(qtThreads);

    if (checkQtAgrees() != 0)
        return 1;

    int maxThreads = threadCount();
    for (const Size& s : kSizes) {
        benchmark::RegisterBenchmark(("memcpy/" + s.name()).c_str(), benchMemcpy, s)->UseRealTime();
        for (const raster::CopyMode& mode : raster::kCopyModes) {
            const std::string label(mode.label);
            benchmark::RegisterBenchmark(("rop/" + label + "/" + s.name()).c_str(), benchRop, s, mode.code, kPattern)
                ->UseRealTime();
            if (const auto op = qtEquivalent(mode.label))
                benchmark::RegisterBenchmark(("qt/" + label + "/" + s.name()).c_str(), [op, s, &maxThreads](benchmark::State& st) {
                    benchQt(st, s, *op);
                    maxThreads = std::max(maxThreads, threadCount());
                })->UseRealTime(); // Qt may hand the work to a pool thread and wait
        }
        benchmark::RegisterBenchmark(("rop/generic_0xE2/" + s.name()).c_str(), benchRop, s, kGenericCode, kPattern)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("rop/generic_0xE2_mixedP/" + s.name()).c_str(), benchRop, s, kGenericCode,
                                     kMixedPattern)
            ->UseRealTime();
    }

    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printTables(maxThreads);
    benchmark::Shutdown();
    return 0;
}
