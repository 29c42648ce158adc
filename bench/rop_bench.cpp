// The fifteen copy modes in megapixels per second, each beside the fastest
// plain copy of the same bytes and beside Qt drawing the same result, in one
// randomly interleaved run; the ratios are printed at the end from that run.
//
//   rop_bench [benchmark flags]     (e.g. taskset -c 3 rop_bench)
//
// Two geometries:
// - "4096x4096": a 4096 x 4096 picture onto another, one block (64 MiB each,
//   far beyond the caches). Copy anchors: memcpy, an AVX2 loop with plain
//   stores and one with streaming stores; the fastest of them is the anchor.
// - "window": what the window does, a 160 x 120 picture copied to (50, 50)
//   of the 212 x 353 image area, row by row. Copy anchors, each row by row
//   at the same place: memcpy (a call a row) and an AVX2 loop (all rows in
//   one call, as the core does them); the faster is the anchor.
//
// Qt draws on the same pixel buffers as ours (QImages over them), so both
// get the same memory and pages, and it draws inline on the calling thread.
// Qt 6's raster engine hands a composition of 96 or more spans (rows) to a
// thread pool in segments of 64 and waits for them; a call of 95 rows stays
// on the caller (measured: at 96 rows a pool thread appears and the CPU time
// of the calling thread drops to a tenth of the elapsed time). So Qt's side
// is driven band by band through its own API, 64 rows a call, and the
// threads started during the run are counted and printed to show that no
// pool thread took part. Modes that ignore the source are compared with
// fillRect, the others with drawImage, each in the composition mode that
// computes the same function with the program's white brush.

#include "BenchSupport.h"
#include "raster/CopyModes.h"
#include "raster/Rop.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using raster::Pixel;
using raster::Pixmap;
using raster::Rect;

constexpr Pixel kPattern = raster::kWhite; // the program's brush

// A blit of `src` (all of it) to `at` of `dest`, and the pixels it writes.
struct Geometry {
    const char* name;
    int destW, destH, srcW, srcH, x, y;

    Rect destRect() const { return {x, y, x + srcW, y + srcH}; }
    std::int64_t pixels() const { return std::int64_t{srcW} * srcH; }
};

constexpr Geometry kLarge{"4096x4096", 4096, 4096, 4096, 4096, 0, 0};
constexpr Geometry kWindow{"window", 212, 353, 160, 120, 50, 50};
constexpr std::array<const Geometry*, 2> kGeometries{&kLarge, &kWindow};

// Beyond this many rows per call Qt splits a composition across its pool.
constexpr int kQtBandRows = 64;

constexpr raster::RopCode kGenericCode = 0x00E20746;
// Pattern bits that differ from each other keep all three operands in play,
// which is what exercises the general row loop.
constexpr Pixel kMixedPattern = 0xFF3C9A65;

Pixmap randomPixmap(int w, int h, unsigned seed) {
    Pixmap pm(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pm.setPixel(x, y, static_cast<Pixel>(rng()) | raster::kAlphaMask);
    return pm;
}

// Qt's view of a pixmap's pixels, no copy.
QImage viewOf(Pixmap& pm) {
    return QImage(reinterpret_cast<uchar*>(pm.data()), pm.width(), pm.height(),
                  static_cast<qsizetype>(pm.bytesPerLine()), QImage::Format_RGB32);
}

// Qt's raster operations as functions of S and D, indexed like the core's
// binary functions: bit (S << 1 | D) of the index is the result.
std::optional<QPainter::CompositionMode> qtModeFor(unsigned g) {
    switch (g) {
    case 0x0: return QPainter::CompositionMode_Source; // a black fill, Qt's fastest way
    case 0x1: return QPainter::RasterOp_NotSourceAndNotDestination;
    case 0x2: return QPainter::RasterOp_NotSourceAndDestination;
    case 0x3: return QPainter::RasterOp_NotSource;
    case 0x4: return QPainter::RasterOp_SourceAndNotDestination;
    case 0x5: return QPainter::RasterOp_NotDestination;
    case 0x6: return QPainter::RasterOp_SourceXorDestination;
    case 0x7: return QPainter::RasterOp_NotSourceOrNotDestination;
    case 0x8: return QPainter::RasterOp_SourceAndDestination;
    case 0x9: return QPainter::RasterOp_NotSourceXorDestination;
    case 0xB: return QPainter::RasterOp_NotSourceOrDestination;
    case 0xC: return QPainter::CompositionMode_Source;
    case 0xD: return QPainter::RasterOp_SourceOrNotDestination;
    case 0xE: return QPainter::RasterOp_SourceOrDestination;
    case 0xF: return QPainter::CompositionMode_Source; // a white fill
    default: return std::nullopt; // D itself: nothing to draw
    }
}

// With a brush whose colour bits are all set, the code is this function of S and D.
constexpr unsigned whiteBrushFunction(raster::RopCode code) { return raster::ropIndex(code) >> 4; }
constexpr bool readsSource(unsigned g) { return ((g >> 2) & 3u) != (g & 3u); }

struct QtOp {
    QPainter::CompositionMode mode;
    bool fill; // fillRect: the function ignores the source
    Pixel colour; // of the fill
};

std::optional<QtOp> qtEquivalent(raster::RopCode code) {
    const unsigned g = whiteBrushFunction(code);
    if (const auto mode = qtModeFor(g))
        return QtOp{*mode, !readsSource(g), g == 0 ? raster::kBlack : raster::kWhite};
    return std::nullopt;
}

// Qt's side of one blit, in bands it keeps on the calling thread.
void drawQt(QPainter& painter, const QtOp& op, const QImage& src, const Geometry& g) {
    for (int y = 0; y < g.srcH; y += kQtBandRows) {
        const int rows = std::min(kQtBandRows, g.srcH - y);
        if (op.fill)
            painter.fillRect(g.x, g.y + y, g.srcW, rows, QColor::fromRgb(op.colour));
        else
            painter.drawImage(QPoint(g.x, g.y + y), src, QRect(0, y, g.srcW, rows));
    }
}

// Made once per geometry and shared by every benchmark of it.
struct Images {
    Pixmap src, dest;
    QImage qsrc, qdest;
};

Images& imagesFor(const Geometry& g) {
    static std::map<const Geometry*, std::unique_ptr<Images>> cache;
    auto& slot = cache[&g];
    if (!slot) {
        slot = std::make_unique<Images>();
        slot->src = randomPixmap(g.srcW, g.srcH, 1);
        slot->dest = randomPixmap(g.destW, g.destH, 2);
        slot->qsrc = viewOf(slot->src);
        slot->qdest = viewOf(slot->dest);
    }
    return *slot;
}

bool hasAvx2() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#if defined(__x86_64__)
// The plain copies to measure against: 32 bytes a step, four steps a
// round, aligned stores (plain or streaming) after a head copied as it comes.
template <bool Stream>
__attribute__((target("avx2"))) void copyAvx2(Pixel* __restrict d, const Pixel* __restrict s, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(d + i) & 31u) != 0; ++i)
        d[i] = s[i];
    for (; i + 32 <= n; i += 32) {
        for (std::size_t k = 0; k < 32; k += 8) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + k));
            if constexpr (Stream)
                _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i + k), v);
            else
                _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + k), v);
        }
    }
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
    for (; i < n; ++i)
        d[i] = s[i];
    if constexpr (Stream)
        _mm_sfence();
}

// Rows of a few hundred bytes, all in one call, with the core's tricks:
// aligned stores in the middle of a row (none straddles a cache line) and
// one unaligned register at each end instead of a pixel at a time.
__attribute__((target("avx2"))) void copyRowsAvx2(Pixel* __restrict d, std::size_t dStride, const Pixel* __restrict s,
                                                  std::size_t sStride, std::size_t n, std::size_t rows) {
    for (std::size_t r = 0; r < rows; ++r, d += dStride, s += sStride) {
        if (n < 8) {
            for (std::size_t i = 0; i < n; ++i)
                d[i] = s[i];
            continue;
        }
        std::size_t i = ((32 - (reinterpret_cast<std::uintptr_t>(d) & 31u)) & 31u) / sizeof(Pixel);
        const std::size_t first = i;
        const bool ragged = ((n - i) & 7u) != 0;
        const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + n - 8));
        for (; i + 16 <= n; i += 16) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 8));
            _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), a);
            _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 8), b);
        }
        for (; i + 8 <= n; i += 8)
            _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
        if (first != 0)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), head);
        if (ragged)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - 8), tail);
    }
}
#endif

enum class Copy { Memcpy, Avx2, Avx2Stream };

constexpr const char* copyName(Copy c) {
    switch (c) {
    case Copy::Memcpy: return "memcpy";
    case Copy::Avx2: return "avx2 loop";
    default: return "avx2 streaming";
    }
}

void copyBlock(Copy c, Pixel* d, const Pixel* s, std::size_t n) {
#if defined(__x86_64__)
    if (c != Copy::Memcpy)
        return c == Copy::Avx2Stream ? copyAvx2<true>(d, s, n) : copyAvx2<false>(d, s, n);
#endif
    std::memcpy(d, s, n * sizeof(Pixel));
}

void copyRows(Copy c, Pixel* d, std::size_t dStride, const Pixel* s, std::size_t sStride, std::size_t n,
              std::size_t rows) {
#if defined(__x86_64__)
    if (c != Copy::Memcpy)
        return copyRowsAvx2(d, dStride, s, sStride, n, rows);
#endif
    for (std::size_t r = 0; r < rows; ++r)
        std::memcpy(d + r * dStride, s + r * sStride, n * sizeof(Pixel));
}

void setPixelCount(benchmark::State& state, const Geometry& g) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * g.pixels());
}

bool oneBlock(const Geometry& g) { return g.srcW == g.destW && g.x == 0; }

// The same bytes as the blit, as one block where the blit is one block, else
// row by row at the same place.
void benchCopy(benchmark::State& state, const Geometry& g, Copy c) {
    if (c != Copy::Memcpy && !hasAvx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    Images& im = imagesFor(g);
    for (auto _ : state) {
        if (oneBlock(g))
            copyBlock(c, im.dest.row(g.y), im.src.data(), static_cast<std::size_t>(g.pixels()));
        else
            copyRows(c, im.dest.row(g.y) + g.x, static_cast<std::size_t>(g.destW), im.src.data(),
                     static_cast<std::size_t>(g.srcW), static_cast<std::size_t>(g.srcW),
                     static_cast<std::size_t>(g.srcH));
        benchmark::ClobberMemory();
    }
    setPixelCount(state, g);
}

void benchRop(benchmark::State& state, const Geometry& g, raster::RopCode code, Pixel pattern) {
    Images& im = imagesFor(g);
    for (auto _ : state) {
        raster::blitRop3(im.dest, g.destRect(), im.src, im.src.rect(), code, pattern);
        benchmark::ClobberMemory();
    }
    setPixelCount(state, g);
}

void benchQt(benchmark::State& state, const Geometry& g, QtOp op) {
    Images& im = imagesFor(g);
    QPainter painter(&im.qdest);
    painter.setCompositionMode(op.mode);
    for (auto _ : state) {
        drawQt(painter, op, im.qsrc, g);
        benchmark::ClobberMemory();
    }
    painter.end();
    setPixelCount(state, g);
}

// Qt must compute the same function, or comparing speeds means nothing.
// Also checks that the bands cover the whole picture.
int checkQtAgrees() {
    const Geometry g{"check", 83, 151, 67, 139, 5, 3};
    const Pixmap src = randomPixmap(g.srcW, g.srcH, 3), dest = randomPixmap(g.destW, g.destH, 4);
    int bad = 0;
    for (const raster::CopyMode& mode : raster::kCopyModes) {
        const auto op = qtEquivalent(mode.code);
        if (!op)
            continue;
        Pixmap ours = dest, theirs = dest, from = src;
        raster::blitRop3(ours, g.destRect(), src, src.rect(), mode.code, kPattern);
        QImage view = viewOf(theirs);
        {
            QPainter painter(&view);
            painter.setCompositionMode(op->mode);
            drawQt(painter, *op, viewOf(from), g);
        }
        if (!(ours == theirs)) {
            std::fprintf(stderr, "Qt's equivalent of %s differs from ours\n", std::string(mode.label).c_str());
            ++bad;
        }
    }
    return bad;
}

int threadCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

std::string benchName(const char* kind, std::string_view what, const Geometry& g) {
    return std::string(kind) + "/" + std::string(what) + "/" + g.name;
}

// The ratio tables, from the medians of the run just made.
void printTable(FILE* out, const bench::MedianReporter& mpps, const Geometry& g) {
    Copy fastest = Copy::Memcpy;
    for (const Copy c : {Copy::Avx2, Copy::Avx2Stream})
        if (mpps[benchName("copy", copyName(c), g)] > mpps[benchName("copy", copyName(fastest), g)])
            fastest = c;
    const double copy = mpps[benchName("copy", copyName(fastest), g)];
    const double mem = mpps[benchName("copy", copyName(Copy::Memcpy), g)];
    if (copy == 0)
        return; // filtered out
    std::fprintf(out, "\n%s: %dx%d at (%d, %d) of %dx%d%s\n", g.name, g.srcW, g.srcH, g.x, g.y, g.destW, g.destH,
                 oneBlock(g) ? ", one block" : ", row by row");
    for (const Copy c : {Copy::Memcpy, Copy::Avx2, Copy::Avx2Stream})
        if (const double v = mpps[benchName("copy", copyName(c), g)]; v > 0)
            std::fprintf(out, "  copy %-16s %8.0f%s\n", copyName(c), v, c == fastest ? "  <- the anchor" : "");
    std::fprintf(out, "  %-21s %8s %7s %8s %8s %7s  %s\n", "mode", "ours", "xcopy", "xmemcpy", "Qt", "xQt", "goals");
    const auto line = [&](const std::string& label, const std::string& key, double copyGoal) {
        const double ours = mpps[benchName("rop", key, g)];
        if (ours == 0)
            return;
        const double qt = mpps[benchName("qt", key, g)];
        const bool met = ours >= copyGoal * copy && (qt == 0 || ours >= qt);
        std::fprintf(out, "  %-21s %8.0f %7.2f %8.2f ", label.c_str(), ours, ours / copy, ours / mem);
        if (qt > 0)
            std::fprintf(out, "%8.0f %7.2f", qt, ours / qt);
        else
            std::fprintf(out, "%8s %7s", "-", "-");
        std::fprintf(out, "  %s\n", met ? "met" : "MISSED");
    };
    for (const raster::CopyMode& mode : raster::kCopyModes)
        line(std::string(mode.label), std::string(mode.label), 0.9);
    line("0xE2 white brush", "generic_0xE2", 0.5);
    line("0xE2 mixed brush", "generic_0xE2_mixedP", 0.5);
}

void printTables(FILE* out, const bench::MedianReporter& mpps, int threadsStarted) {
    std::fprintf(out,
                 "\nMedian megapixels/s and ratios, one interleaved run, white brush, one thread.\n"
                 "xcopy: to the fastest plain copy of the same bytes (named); xmemcpy: to memcpy of them;\n"
                 "xQt: to Qt drawing the same result inline (fillRect where the source is ignored).\n"
                 "Goals: every mode >= 0.9 xcopy and >= 1.0 xQt; the 0xE2 code >= 0.5 xcopy.\n"
                 "Threads started since the start: %d (0: Qt drew on the calling thread).\n",
                 threadsStarted);
    for (const Geometry* g : kGeometries)
        printTable(out, mpps, *g);
}

} // namespace

int main(int argc, char** argv) {
    // Interleaved repetitions spread a busy moment of the machine over all
    // benchmarks instead of one.
    std::vector<char*> args =
        bench::withDefaults(argc, argv,
                            {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=15",
                             "--benchmark_min_time=0.03", "--benchmark_report_aggregates_only=true"});

    int qtArgc = 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(qtArgc, argv);

    // Counted from here: any thread Qt starts to draw shows.
    const int threadsBefore = threadCount();
    if (checkQtAgrees() != 0)
        return 1;

    for (const Geometry* g : kGeometries) {
        for (const Copy c : {Copy::Memcpy, Copy::Avx2, Copy::Avx2Stream})
            if (c != Copy::Avx2Stream || oneBlock(*g)) // streaming rows of 640 bytes would only lose
                benchmark::RegisterBenchmark(benchName("copy", copyName(c), *g).c_str(), benchCopy, *g, c)->UseRealTime();
        for (const raster::CopyMode& mode : raster::kCopyModes) {
            benchmark::RegisterBenchmark(benchName("rop", mode.label, *g).c_str(), benchRop, *g, mode.code, kPattern)
                ->UseRealTime();
            if (const auto op = qtEquivalent(mode.code))
                benchmark::RegisterBenchmark(benchName("qt", mode.label, *g).c_str(), benchQt, *g, *op)->UseRealTime();
        }
        benchmark::RegisterBenchmark(benchName("rop", "generic_0xE2", *g).c_str(), benchRop, *g, kGenericCode, kPattern)
            ->UseRealTime();
        benchmark::RegisterBenchmark(benchName("rop", "generic_0xE2_mixedP", *g).c_str(), benchRop, *g, kGenericCode,
                                     kMixedPattern)
            ->UseRealTime();
    }

    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data()))
        return 1;
    bench::MedianReporter mpps(bench::MedianReporter::counter("items_per_second", 1e-6));
    benchmark::RunSpecifiedBenchmarks(&mpps);
    printTables(bench::summaryStream(args), mpps, threadCount() - threadsBefore);
    benchmark::Shutdown();
    return 0;
}
