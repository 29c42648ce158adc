// Decoding every BMP layout at 1024^2, 1025^2 and 4096^2: our decoder with
// large pages on and off, Qt's reader (its picture converted to 32-bit RGB
// like ours), and a memcpy of the file's bytes as the anchor, randomly
// interleaved in one run. A summary of ratios follows
// the results (on stderr when the results are csv or json).
//   decode_bench                       (interleaved repetitions, medians: see main)
//   decode_bench --benchmark_filter=/4096/ --benchmark_format=csv

#include "BenchSupport.h"
#include "BmpBuilder.h"

#include "raster/Bmp.h"

#include <QImage>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using bmptest::Bytes;

// One BMP layout as the file's header states it. The compression values are the format's own: 0
// plain rows, 1 RLE8, 2 RLE4, 3 colour masks, the only case here that fills masks.
struct Format {
    const char* name;
    std::uint16_t bits;
    std::uint32_t compression;
    std::vector<std::uint32_t> masks;
};

const std::vector<Format> kFormats = {
    {"pal1", 1, 0, {}},
    {"pal4", 4, 0, {}},
    {"pal8", 8, 0, {}},
    {"rle4", 4, 2, {}},
    {"rle8", 8, 1, {}},
    {"rgb555", 16, 0, {}},
    {"rgb565", 16, 3, {0xF800, 0x07E0, 0x001F}},
    {"rgb24", 24, 0, {}},
    {"rgb32", 32, 0, {}},
};
// At 1024 and 4096 no uncompressed layout needs row padding; at 1025 all but rgb32 do.
constexpr int kSides[] = {1024, 1025, 4096};
// Bound by position, so a layout inserted before rgb24 in the table must move this index too.
const Format& kReference = kFormats[7]; // 24 bits: every other layout's cost is compared with it

// A xorshift generator with a fixed seed, so each run of the program measures the same bytes. The
// state must not be 0, which would yield nothing but zeros.
struct Random {
    std::uint32_t state = 12345;
    std::uint32_t operator()() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Runs of 1 to 24 pixels, a quarter of them stored literally: a drawing
// rather than a photograph, which RLE would not suit.
Bytes rleData(int side, bool rle4, Random& rnd) {
    Bytes out;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side;) {
            // Cut at the row's end, so that no run crosses into the next row.
            const int n = std::min<int>(1 + static_cast<int>(rnd() % 24), side - x);
            // Literal runs need at least 3 pixels: after a zero byte, the values 0, 1 and 2 mean
            // end of line, end of picture and a move.
            if (n >= 3 && rnd() % 4 == 0) {
                out.push_back(0);
                out.push_back(static_cast<std::uint8_t>(n));
                const int bytes = rle4 ? (n + 1) / 2 : n;
                for (int k = 0; k < bytes; ++k)
                    out.push_back(static_cast<std::uint8_t>(rnd()));
                // Literal data is padded to an even length: 5 pixels in RLE4 take 3 bytes, then
                // one zero.
                if (bytes & 1)
                    out.push_back(0);
            } else {
                out.push_back(static_cast<std::uint8_t>(n));
                out.push_back(static_cast<std::uint8_t>(rnd()));
            }
            x += n;
        }
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(1);
    return out;
}

Bytes makeFile(const Format& fmt, int side) {
    Random rnd;
    bmptest::BmpFile f;
    f.width = side;
    f.height = side;
    f.bitCount = fmt.bits;
    f.compression = fmt.compression;
    f.masks = fmt.masks;
    // A full palette of 2, 16 or 256 entries, so that whatever index the random pixel bytes hold
    // has a colour.
    if (fmt.bits <= 8)
        for (std::uint32_t i = 0; i < (1u << fmt.bits); ++i)
            f.palette.push_back(rnd() & 0xFFFFFFu);
    if (fmt.compression == 1 || fmt.compression == 2) {
        f.pixels = rleData(side, fmt.compression == 2, rnd);
    } else {
        // Rows are rounded up to 4 bytes: 1025 pixels of 24 bits are 3075 bytes, so (24600 + 31) /
        // 32 * 4 gives 3076.
        const std::size_t stride = (static_cast<std::size_t>(side) * fmt.bits + 31) / 32 * 4;
        f.pixels.resize(stride * static_cast<std::size_t>(side));
        for (auto& b : f.pixels)
            b = static_cast<std::uint8_t>(rnd() >> 7);
    }
    return bmptest::build(f);
}

// Builds each file on first use and keeps it until exit, so all decoders and repetitions read the
// same bytes. The returned reference stays valid because a map does not move its elements when
// others are added. Callers fetch the file before starting their clock, which keeps the building
// out of the figures.
const Bytes& file(const Format& fmt, int side) {
    static std::map<std::pair<std::string, int>, Bytes> files;
    auto [it, added] = files.try_emplace({fmt.name, side});
    if (added)
        it->second = makeFile(fmt, side);
    return it->second;
}

using Clock = std::chrono::steady_clock;

// Every benchmark has the same counters, which the csv output needs. The
// time per pixel is taken around the timing loop, as the library takes its own.
void setCounters(benchmark::State& state, int side, Clock::time_point start) {
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    // For example, 100 iterations at 1024 x 1024 are 104,857,600 pixels; 0.2 s for them gives
    // about 1.91 ns per pixel.
    const double pixels = double(side) * side * static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * std::int64_t{side} * side);
    state.counters["ns/px"] = benchmark::Counter(elapsed.count() / pixels);
}

// The page setting is global to the decoder, so it is set before the clock starts and put back to
// true afterwards for whichever benchmark runs next. The pixmap lives for one iteration, so its
// allocation and release are part of the measured time.
void decodeOurs(benchmark::State& state, const Format* fmt, int side, bool largePages) {
    const Bytes& bytes = file(*fmt, side);
    raster::setLargePages(largePages);
    const auto start = Clock::now();
    for (auto _ : state) {
        raster::Pixmap image = raster::decodeBmp(bytes);
        benchmark::DoNotOptimize(image.data());
    }
    raster::setLargePages(true);
    setCounters(state, side, start);
}

void decodeQt(benchmark::State& state, const Format* fmt, int side) {
    const Bytes& bytes = file(*fmt, side);
    const auto start = Clock::now();
    for (auto _ : state) {
        QImage image;
        if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "BMP")) {
            // The loop must be left after this call. The reporter skips runs marked as errors, so
            // the summary shows 0 for this one.
            state.SkipWithError("Qt could not read the file");
            break;
        }
        // Indexed pictures come as indexed images: converted, as the program needs them.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        benchmark::DoNotOptimize(rgb.constBits());
    }
    setCounters(state, side, start);
}

// The target buffer is allocated and zeroed before the clock starts, so only the copy is timed,
// while the decoders also pay for a new picture each time. The cost is still counted per pixel,
// not per byte: a pal1 file has only about an eighth of a byte per pixel to copy.
void copyFile(benchmark::State& state, const Format* fmt, int side) {
    const Bytes& bytes = file(*fmt, side);
    std::vector<std::uint8_t> copy(bytes.size());
    const auto start = Clock::now();
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the copy.
        benchmark::ClobberMemory();
    }
    setCounters(state, side, start);
}

// Names such as "qt/rgb24/1024" tie registration to the summary, which looks its figures up by the
// same string. A change here reaches both; a name spelled out elsewhere would silently read as 0.
std::string key(const char* who, const Format& fmt, int side) {
    return std::string(who) + "/" + fmt.name + "/" + std::to_string(side);
}

void registerAll() {
    // By reference, because the benchmarks keep the address of the table's element and use it when
    // they run later. No file is built at this point, so layouts that are filtered out cost
    // nothing.
    for (const Format& fmt : kFormats)
        for (int side : kSides) {
            for (auto [who, pages] : {std::pair{"ours-large", true}, {"ours-small", false}})
                benchmark::RegisterBenchmark(key(who, fmt, side).c_str(), decodeOurs, &fmt, side, pages);
            benchmark::RegisterBenchmark(key("qt", fmt, side).c_str(), decodeQt, &fmt, side);
            benchmark::RegisterBenchmark(key("memcpy", fmt, side).c_str(), copyFile, &fmt, side);
        }
}

// Prints one table per size and then the growth between sizes, from the medians alone. A figure
// that was not measured reads as exactly 0, which is why the comparisons with 0 below work.
void printSummary(const bench::MedianReporter& nsPerPixel, std::FILE* out) {
    const auto get = [&](const std::string& k) { return nsPerPixel[k]; };
    // Gives 0 when either side is missing instead of dividing by zero. With 0.60 for a layout and
    // 0.40 for rgb24, x24 is 1.50; with Qt at 1.80, Qt/ours is 3.00.
    const auto ratio = [](double a, double b) { return b > 0 && a > 0 ? a / b : 0.0; };
    char line[256];
    std::fputs("\nns/px: median ns per pixel. x24: per-pixel cost over the 24-bit decode with the same pages (goal <= 1.5).\n"
          "Qt/ours: Qt's reader time over ours (goal >= 2 with small pages). /memcpy: ours (large pages) over a memcpy\n"
          "of the same file's bytes. 0 means not measured in this run.\n", out);
    for (int side : kSides) {
        // A size gets a table only if some decoder ran at it; a memcpy figure alone does not
        // count.
        bool measured = false;
        for (const Format& fmt : kFormats)
            for (const char* who : {"ours-large", "ours-small", "qt"})
                measured |= get(key(who, fmt, side)) > 0;
        if (!measured)
            continue;
        std::snprintf(line, sizeof line, "\n%d x %d\n%-7s %9s %9s %7s %7s %9s %8s %8s %8s\n", side, side, "format",
                      "large", "small", "x24 L", "x24 S", "Qt", "Qt/L", "Qt/S", "/memcpy");
        std::fputs(line, out);
        for (const Format& fmt : kFormats) {
            const double large = get(key("ours-large", fmt, side)), small = get(key("ours-small", fmt, side));
            const double qt = get(key("qt", fmt, side)), copy = get(key("memcpy", fmt, side));
            if (large == 0 && small == 0 && qt == 0)
                continue;
            const Format& ref = kReference;
            std::snprintf(line, sizeof line, "%-7s %9.3f %9.3f %7.2f %7.2f %9.3f %8.2f %8.2f %8.2f\n", fmt.name, large,
                          small, ratio(large, get(key("ours-large", ref, side))),
                          ratio(small, get(key("ours-small", ref, side))), qt, ratio(qt, large), ratio(qt, small),
                          ratio(large, copy));
            std::fputs(line, out);
        }
    }
    std::fputs("\nSize cliffs: ns/px at 1025^2 and 4096^2 over 1024^2 (large pages / small pages)\n", out);
    for (const Format& fmt : kFormats) {
        const auto at = [&](const char* who, int side) { return get(key(who, fmt, side)); };
        // The 1024 figures are the divisor, so a run filtered to another size prints this heading
        // without rows.
        if (at("ours-large", 1024) == 0 && at("ours-small", 1024) == 0)
            continue;
        std::snprintf(line, sizeof line, "%-7s 1025: %5.2f / %5.2f   4096: %5.2f / %5.2f\n", fmt.name,
                      ratio(at("ours-large", 1025), at("ours-large", 1024)),
                      ratio(at("ours-small", 1025), at("ours-small", 1024)),
                      ratio(at("ours-large", 4096), at("ours-large", 1024)),
                      ratio(at("ours-small", 4096), at("ours-small", 1024)));
        std::fputs(line, out);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Interleaved repetitions by default, so a slow spell of a shared machine
    // spreads over every benchmark instead of falling on a few.
    std::vector<char*> args = bench::withDefaults(argc, argv,
                                                  {"--benchmark_enable_random_interleaving=true",
                                                   "--benchmark_repetitions=5", "--benchmark_min_time=0.25",
                                                   "--benchmark_counters_tabular=true"});
    int n = static_cast<int>(args.size());
    // Takes the flags it knows out of the arguments and lowers n, so that what is left can be
    // reported as unrecognized. It has to precede the reporter, whose display follows the chosen
    // format.
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    registerAll();

    // The counter's name must match the one set in setCounters, or no figure is kept and the
    // summary has only zeros to work with.
    bench::MedianReporter nsPerPixel(bench::MedianReporter::counter("ns/px"));
    benchmark::RunSpecifiedBenchmarks(&nsPerPixel);
    benchmark::Shutdown();
    printSummary(nsPerPixel, bench::summaryStream(args));
    return 0;
}
