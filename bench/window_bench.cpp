// The real window against a plain Qt program doing the same redraw
// (qt_peer), both on a private Xvfb display and driven as a person would:
// a click goes in through xdotool, and the time runs until the exact
// expected picture is on the screen. The picture is 212 x 353, all the image
// area shows. The two programs take turns in rounds, so that both see the
// same machine.
//
//   cmake --preset release -B build/release-window -DBUILD_TESTING=ON
//   cmake --build build/release-window --target window_bench qt_peer Project1
//   ./build/release-window/bench/window_bench [rounds] [clicks per round]

#include "CiEnvironment.h"
#include "Driver.h"
#include "Expected.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace e2e;

raster::Pixmap picture212x353()
{
    raster::Pixmap p(212, 353);
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            p.setPixel(x, y, raster::rgb(static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y),
                                         static_cast<std::uint8_t>(x ^ y)));
    return p;
}

int itemNamed(std::string_view label)
{
    return static_cast<int>(
        std::find_if(kModes.begin(), kModes.end(), [&](const Mode& m) { return m.label == label; }) - kModes.begin());
}

// Seconds from each click to its picture on the screen.
std::vector<double> timeClicks(VirtualDisplay& display, const fs::path& program, const fs::path& dir,
                               const raster::Pixmap& file, int clicks)
{
    App app(display, program, dir);
    const raster::Pixel windowColour = app.grabImageArea().pixel(0, 0);
    const int items[2] = {itemNamed("cmSrcCopy"), itemNamed("cmSrcInvert")};
    std::vector<double> seconds;
    for (int k = 0; k < clicks; ++k) {
        const int item = items[k % 2];
        const raster::Pixmap expected =
            expectedArea(file, composite(item, false), app.imageAreaWidth(), app.imageAreaHeight(), windowColour);
        const auto start = Clock::now();
        app.clickItem(item);
        const auto deadline = start + 5s;
        while (compare(app.grabImageArea(), expected).count != 0)
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "%s: click %d never showed its picture\n", program.c_str(), k);
                std::exit(1);
            }
        if (k > 0) // the first click also pays for the first load of the program's code
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    app.close();
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!inPath(tool))
            return testenv::missingPrerequisite(std::string(tool) + " is not installed");
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int clicks = argc > 2 ? std::atoi(argv[2]) : 40;

    const fs::path dir = fs::temp_directory_path() / ("copymode-window-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const raster::Pixmap file = picture212x353();
    writeBmp(dir / "110.bmp", file);

    VirtualDisplay display;
    std::vector<double> window, peer;
    for (int r = 0; r < rounds; ++r) {
        for (double s : timeClicks(display, COPYMODE_PROJECT1, dir, file, clicks))
            window.push_back(s);
        for (double s : timeClicks(display, COPYMODE_QT_PEER, dir, file, clicks))
            peer.push_back(s);
    }
    fs::remove_all(dir);
    const double w = median(window), p = median(peer);
    std::printf("Click to exact picture on screen, 212x353 composite redraw, median of %zu clicks each:\n"
                "  window %.3f ms  plain Qt (QImage + QPainter) %.3f ms  ratio %.3f (goal <= 1.1)\n",
                window.size(), w * 1e3, p * 1e3, w / p);
    return 0;
}
