// The whole composite redraw, from the handler to the finished picture with
// both reads of the file, next to reading that file twice.
//
//   build-release/bench/redraw_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Unit1.h"

#include "BmpEncode.h"
#include "Pixmap.h"
#include "vcl/Application.h"
#include "vcl/Graphics.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <string>

namespace {

raster::Pixmap picture(int w, int h)
{
    raster::Pixmap p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.setPixel(x, y, raster::rgb(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                         static_cast<std::uint8_t>(x ^ y)));
    return p;
}

void writeFile(const QString& name, const raster::Pixmap& image)
{
    const std::vector<std::uint8_t> bytes = raster::encodeBmp24(image);
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(name));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// Each size gets its own directory with its own "110.bmp".
struct Scene {
    QTemporaryDir dir;
    std::string file;
    explicit Scene(int size)
    {
        writeFile(dir.filePath("110.bmp"), size == 0 ? picture(160, 120) : picture(size, size));
        file = dir.filePath("110.bmp").toStdString();
    }
};

Scene& scene(int size)
{
    if (size == 0) {
        static Scene sample(0);
        return sample;
    }
    static Scene large(4096);
    return large;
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

void compositeRedraw(benchmark::State& state)
{
    Scene& s = scene(static_cast<int>(state.range(0)));
    QDir::setCurrent(s.dir.path());
    TForm1& f = form();
    for (auto _ : state) {
        f.Button1Click(nullptr);
        benchmark::DoNotOptimize(f.Image1->Picture()->Graphic()->Image().data());
    }
    state.counters["bytes_read"] = benchmark::Counter(2.0 * static_cast<double>(QFile(s.dir.filePath("110.bmp")).size()),
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

void readFileTwice(benchmark::State& state)
{
    Scene& s = scene(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto a = vcl::readWholeFile(s.file);
        auto b = vcl::readWholeFile(s.file);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}

// 0: a 160 x 120 sample-like picture; 4096: a 4096 x 4096 one.
BENCHMARK(compositeRedraw)->ArgName("size")->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readFileTwice)->ArgName("size")->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    vcl::TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
