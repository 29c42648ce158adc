// Decoding a 4096 x 4096 24-bit BMP: our decoder against Qt's BMP reader and
// against copying the file's bytes, in one run.
//   decode_bench --benchmark_min_time=2

#include "Bmp.h"
#include "BmpEncode.h"

#include <QImage>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kSide = 4096;

const std::vector<std::uint8_t>& file24() {
    static const std::vector<std::uint8_t> bytes = [] {
        raster::Pixmap image(kSide, kSide);
        std::uint32_t state = 12345;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                state = state * 1664525u + 1013904223u;
                image.setPixel(x, y, raster::kAlphaMask | (state >> 8));
            }
        return raster::encodeBmp24(image);
    }();
    return bytes;
}

void setCounters(benchmark::State& state) {
    const auto pixels = static_cast<std::int64_t>(kSide) * kSide;
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file24().size()));
    state.counters["MPix/s"] =
        benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeBmp24(benchmark::State& state) {
    const auto& bytes = file24();
    for (auto _ : state) {
        raster::Pixmap image = raster::decodeBmp(bytes);
        benchmark::DoNotOptimize(image.data());
    }
    setCounters(state);
}

void BM_QtLoadBmp24(benchmark::State& state) {
    const auto& bytes = file24();
    for (auto _ : state) {
        QImage image;
        const bool ok = image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "BMP");
        if (!ok) {
            state.SkipWithError("Qt could not read the file");
            break;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    setCounters(state);
}

void BM_MemcpyFileBytes(benchmark::State& state) {
    const auto& bytes = file24();
    std::vector<std::uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

BENCHMARK(BM_DecodeBmp24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QtLoadBmp24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
