// The real window against a plain Qt program doing the same redraw
// (QtPeer), both on a private Xvfb display, timed two ways:
//
// - click to picture: the program runs as a process of its own, a click goes
//   in through xdotool, and the time runs until the exact expected picture is
//   on the screen. What a person waits for, but most of it is xdotool and the
//   X server, the same for both programs.
// - in process: this process builds the window's form (TForm1) and the peer
//   on the same display and sends each the press and release of a click
//   straight to the widget, then repaints the window at once; the time runs
//   from the press to the repainted window handed to the X server, on the
//   clock and in the process's CPU time (which another program's turn on
//   this CPU does not lengthen). The redraw itself, without the parts both
//   programs share.
//
// Both at the picture the program shows whole (212 x 353) and at a large one.
// The programs take turns in every round, and in process click by click, so
// that both see the same machine; every click is checked against the exact
// expected picture on the screen, outside its time.
//
//   cmake --preset release -B build/release-window -DBUILD_TESTING=ON
//   cmake --build build/release-window -j4 --target window_bench qt_peer Project1
//   ./build/release-window/bench/window_bench [rounds] [clicks per round]

#include "CiEnvironment.h"
#include "Driver.h"
#include "Expected.h"
#include "QtPeer.h"
#include "Unit1.h"

#include "vcl/Application.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QRadioButton>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace e2e;

// One picture "110.bmp" in a folder of its own.
struct Picture {
    const char* name;
    raster::Pixmap file;
    fs::path dir;
};

Picture makePicture(const fs::path& root, const char* name, int width, int height)
{
    Picture s{name, raster::Pixmap(width, height), root / name};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            s.file.setPixel(x, y, raster::rgb(static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y),
                                              static_cast<std::uint8_t>(x ^ y)));
    fs::create_directories(s.dir);
    writeBmp(s.dir / "110.bmp", s.file);
    return s;
}

int itemNamed(std::string_view label)
{
    return static_cast<int>(
        std::find_if(kModes.begin(), kModes.end(), [&](const Mode& m) { return m.label == label; }) - kModes.begin());
}

// The clicks alternate these two items, so that every one redraws; the
// peer alternates the same two copies by itself.
const std::array<int, 2> kItems = {itemNamed("cmSrcCopy"), itemNamed("cmSrcInvert")};

raster::Pixmap expectedFor(const Picture& s, int click, int width, int height, raster::Pixel windowColour)
{
    return expectedArea(s.file, composite(kItems[static_cast<std::size_t>(click % 2)], false), width, height,
                        windowColour);
}

[[noreturn]] void neverShown(const std::string& who, const Picture& s, int click)
{
    std::fprintf(stderr, "%s, %s: click %d never showed its picture\n", who.c_str(), s.name, click);
    std::exit(1);
}

// Seconds from each click to its picture on the screen, `program` running
// as a process of its own.
std::vector<double> timeThroughScreen(VirtualDisplay& display, const fs::path& program, const Picture& s, int clicks)
{
    App app(display, program, s.dir);
    const raster::Pixel windowColour = app.grabImageArea().pixel(0, 0);
    const std::array<raster::Pixmap, 2> expected = {
        expectedFor(s, 0, app.imageAreaWidth(), app.imageAreaHeight(), windowColour),
        expectedFor(s, 1, app.imageAreaWidth(), app.imageAreaHeight(), windowColour)};
    std::vector<double> seconds;
    for (int k = 0; k < clicks; ++k) {
        const auto start = Clock::now();
        app.clickItem(kItems[static_cast<std::size_t>(k % 2)]);
        const auto deadline = start + 5s;
        while (compare(app.grabImageArea(), expected[static_cast<std::size_t>(k % 2)]).count != 0)
            if (Clock::now() > deadline)
                neverShown(program.filename().string(), s, k);
        if (k > 0) // the first click also pays for the first load of the program's code
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    app.close();
    return seconds;
}

// A top-level window of this process, clicked by events sent straight to it.
class InProcess {
public:
    // `click` sends the press and release of click number n; `repaint`
    // repaints the window at once; `area` is the image area.
    InProcess(std::string name, QWidget& window, const QWidget& area, QRect areaRect,
              std::function<void(int)> click, std::function<void()> repaint)
        : name_(std::move(name)), window_(window), area_(area), areaRect_(areaRect), click_(std::move(click)),
          repaint_(std::move(repaint))
    {
    }

    // Maps the window at `at` and waits for its first paint. A program of
    // its own maps later, above it, and none runs while this one is clicked.
    void show(VirtualDisplay& display, QPoint at)
    {
        display_ = &display;
        window_.setWindowTitle(QString::fromStdString("window_bench: " + name_));
        window_.show();
        window_.move(at); // after show: the form centres itself as it shows
        const auto deadline = Clock::now() + 10s;
        while (!(window_.windowHandle() && window_.windowHandle()->isExposed()))
            if (!pump(deadline))
                fail("never came up");
        window_.repaint();
        const auto settled = Clock::now() + 200ms;
        while (pump(settled)) {
        }
        windowColour_ = grab().pixel(0, 0);
    }

    // The seconds from the press to the repainted window, on the clock and
    // of this process's CPU time (all its threads).
    struct Time {
        double wall;
        double cpu;
    };
    Time timedClick(const Picture& s)
    {
        const int n = clicks_++;
        QCoreApplication::processEvents(); // nothing left over from before runs on the clock
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        click_(n);
        repaint_();
        const Time time{std::chrono::duration<double>(Clock::now() - start).count(), processCpuSeconds() - cpuStart};
        const raster::Pixmap expected = expectedFor(s, n, areaRect_.width(), areaRect_.height(), windowColour_);
        const auto deadline = Clock::now() + 5s;
        while (compare(grab(), expected).count != 0)
            if (!pump(deadline))
                neverShown(name_ + " in process", s, n);
        return time;
    }

private:
    static double processCpuSeconds()
    {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

    raster::Pixmap grab()
    {
        const QPoint at = area_.mapToGlobal(areaRect_.topLeft());
        return display_->grab(at.x(), at.y(), areaRect_.width(), areaRect_.height());
    }

    bool pump(Clock::time_point deadline)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return Clock::now() < deadline;
    }

    [[noreturn]] void fail(const char* what)
    {
        std::fprintf(stderr, "%s in process: %s\n", name_.c_str(), what);
        std::exit(1);
    }

    std::string name_;
    QWidget& window_;
    const QWidget& area_;
    QRect areaRect_;
    std::function<void(int)> click_;
    std::function<void()> repaint_;
    VirtualDisplay* display_ = nullptr;
    raster::Pixel windowColour_ = 0;
    int clicks_ = 0;
};

void sendClick(QWidget& widget, QPointF at)
{
    const QPointF global = widget.mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    QCoreApplication::sendEvent(&widget, &release);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// What one program gave at one picture, in seconds.
struct Samples {
    std::vector<double> screen;
    std::vector<double> inProcess;
    std::vector<double> inProcessCpu;
};

// The pictures' folder, removed however the program ends, std::exit included.
struct Folder {
    fs::path path;
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void append(std::vector<double>& to, const std::vector<double>& from) { to.insert(to.end(), from.begin(), from.end()); }

} // namespace

int main(int argc, char** argv)
{
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!inPath(tool))
            return testenv::missingPrerequisite(std::string(tool) + " is not installed");
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int clicks = argc > 2 ? std::atoi(argv[2]) : 40;
    if (rounds < 1 || clicks < 2) {
        std::fprintf(stderr, "usage: %s [rounds >= 1] [clicks per round >= 2]\n", argv[0]);
        return 2;
    }

    static const Folder folder{fs::temp_directory_path() / ("copymode-window-bench-" + std::to_string(::getpid()))};
    const fs::path& root = folder.path;
    const std::array<Picture, 2> pictures = {makePicture(root, "212x353", 212, 353),
                                         makePicture(root, "4096x4096", 4096, 4096)};

    VirtualDisplay display;
    // This process shows its own windows on the same server as the programs.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_SCALE_FACTOR");
    int qtArgc = 1;
    vcl::TApplication app(qtArgc, argv);

    TForm1 form;
    InProcess window(
        "window", form, *form.Image1, form.Image1->rect(),
        [&](int n) {
            QRadioButton* item = form.RadioGroup1->Item(kItems[static_cast<std::size_t>(n % 2)]);
            sendClick(*item, QPointF(item->width() / 3.0, item->height() / 2.0)); // on its caption, as xdotool aims
        },
        [&] { form.Image1->repaint(); });
    QtPeer peerWidget;
    InProcess peer(
        "plain Qt", peerWidget, peerWidget, QtPeer::kImageArea,
        [&](int) { sendClick(peerWidget, QPointF(QtPeer::kPanelWidth / 2.0, QtPeer::kImageArea.height() / 2.0)); },
        [&] { peerWidget.repaint(QtPeer::kImageArea); });
    window.show(display, QPoint(0, 0));
    peer.show(display, QPoint(form.width() + 20, 0));

    std::array<Samples, 2> ours, theirs; // by picture
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const Picture& s = pictures[i];
            append(ours[i].screen, timeThroughScreen(display, COPYMODE_PROJECT1, s, clicks));
            append(theirs[i].screen, timeThroughScreen(display, COPYMODE_QT_PEER, s, clicks));
            fs::current_path(s.dir);
            for (int k = 0; k < clicks; ++k) {
                // Each goes first every other click; the first pair also
                // pays for the picture's first reads in this round.
                const bool windowFirst = k % 2 == 0;
                const InProcess::Time first = (windowFirst ? window : peer).timedClick(s);
                const InProcess::Time second = (windowFirst ? peer : window).timedClick(s);
                if (k == 0)
                    continue;
                const InProcess::Time& w = windowFirst ? first : second;
                const InProcess::Time& p = windowFirst ? second : first;
                ours[i].inProcess.push_back(w.wall);
                ours[i].inProcessCpu.push_back(w.cpu);
                theirs[i].inProcess.push_back(p.wall);
                theirs[i].inProcessCpu.push_back(p.cpu);
            }
        }

    std::printf("The composite redraw, the window against plain Qt (QImage + QPainter), medians of %d rounds of %d "
                "clicks each (the first of every round left out); ratio = window / plain Qt, goal <= 1.1\n"
                "                                             window    plain Qt   ratio\n",
                rounds, clicks);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto line = [](const char* what, const std::vector<double>& w, const std::vector<double>& p) {
            std::printf("    %-36s %7.3f ms %7.3f ms  %6.3f\n", what, median(w) * 1e3, median(p) * 1e3,
                        median(w) / median(p));
        };
        std::printf("  %s picture%s\n", pictures[i].name, i == 0 ? " (all the image area shows)" : "");
        line("click to exact picture on screen", ours[i].screen, theirs[i].screen);
        line("in process: click and repaint", ours[i].inProcess, theirs[i].inProcess);
        line("  the same, CPU time of the process", ours[i].inProcessCpu, theirs[i].inProcessCpu);
    }
    return 0;
}
