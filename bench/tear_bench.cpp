// Composite redraws of the window while another thread saves "110.bmp" in
// place, as editors do (open, pwrite, ftruncate), alternating a solid red
// and a solid blue 4096 x 400 picture: one save every 100 ms, and saves back
// to back. Each redraw ends as a picture of whole versions (whichever each
// load read), as the read error, or as a wrong picture. Side by side: the
// loader as the window has it, and each load reading the whole file in one
// read. Run it under a display to use the real window:
//   scripts/xvfb-run env QT_QPA_PLATFORM=xcb build/release/bench/tear_bench [redraws]

#include "SaveInPlace.h"
#include "Unit1.h"
#include "raster/BmpEncode.h"
#include "raster/Pixmap.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/Errors.h"
#include "vcl/Graphics.h"
#include "vcl/ImageFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 4096, kHeight = 400;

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

// Saves the two pictures in turn, in place, until stopped.
class Writer {
public:
    Writer(std::vector<std::vector<std::uint8_t>> versions, std::chrono::milliseconds pause)
        : thread_([this, v = std::move(versions), pause] {
              for (std::size_t k = 0; !stop_; ++k) {
                  const std::vector<std::uint8_t>& bytes = v[k % v.size()];
                  if (!testenv::saveInPlace("110.bmp", bytes))
                      std::abort();
                  std::this_thread::sleep_for(pause);
              }
          })
    {
    }
    ~Writer()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The composite picture with B in `colour`: A, one solid colour, is keyed
// out whole; B's plain copy covers the rectangle from (50, 50).
raster::Pixmap expected(int w, int h, raster::Pixel colour)
{
    raster::Pixmap out(w, h, raster::kWhite);
    for (int y = 50; y < std::min(h, 50 + kHeight); ++y)
        for (int x = 50; x < std::min(w, 50 + kWidth); ++x)
            out.setPixel(x, y, colour);
    return out;
}

struct Tally {
    int whole = 0, readError = 0, wrong = 0;
};

Tally run(TForm1& form, bool oneRead, std::chrono::milliseconds pause, int redraws,
          const std::vector<std::vector<std::uint8_t>>& versions, const std::vector<raster::Pixmap>& wanted)
{
    const vcl::FileOpener previous = vcl::setFileOpener(
        oneRead ? vcl::FileOpener([](const std::string& name) { return std::make_unique<ReadInOneGo>(name); })
                : vcl::FileOpener());
    Tally t;
    {
        const Writer writer(versions, pause);
        for (int i = 0; i < redraws; ++i) {
            try {
                form.Button1Click(nullptr);
            } catch (const vcl::EReadError&) {
                ++t.readError;
                continue;
            } catch (const vcl::Exception&) {
                ++t.wrong; // a dialog a whole version never gives
                continue;
            }
            const vcl::TBitmap* shown = form.Image1->Picture()->Graphic();
            const raster::Pixmap& p = shown->Image();
            if (p == wanted[0] || p == wanted[1])
                ++t.whole;
            else
                ++t.wrong;
            QCoreApplication::processEvents();
        }
    }
    vcl::setFileOpener(previous);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    vcl::TApplication app(argc, argv);
    const int redraws = argc > 1 ? std::atoi(argv[1]) : 2000;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    const std::vector<std::vector<std::uint8_t>> versions = {
        raster::encodeBmp24(raster::Pixmap(kWidth, kHeight, raster::rgb(255, 0, 0))),
        raster::encodeBmp24(raster::Pixmap(kWidth, kHeight, raster::rgb(0, 0, 255))),
    };
    {
        const int fd = ::open("110.bmp", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, versions[0].data(), versions[0].size()) != static_cast<ssize_t>(versions[0].size()))
            return 1;
        ::close(fd);
    }
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    const vcl::TRect area = form.Image1->ClientRect();
    const std::vector<raster::Pixmap> wanted = {expected(area.right, area.bottom, raster::rgb(255, 0, 0)),
                                                expected(area.right, area.bottom, raster::rgb(0, 0, 255))};
    std::printf("%d composite redraws of a %d x %d picture per row, image area %d x %d\n", redraws, kWidth, kHeight,
                area.right, area.bottom);
    std::printf("%-22s %-28s %8s %8s %8s\n", "saves", "loads", "whole", "error", "wrong");
    for (const auto pause : {std::chrono::milliseconds(100), std::chrono::milliseconds(0)})
        for (const bool oneRead : {false, true}) {
            const Tally t = run(form, oneRead, pause, redraws, versions, wanted);
            std::printf("%-22s %-28s %8d %8d %8d\n", pause.count() ? "every 100 ms" : "back to back",
                        oneRead ? "whole file in one read" : "the window's loader", t.whole, t.readError, t.wrong);
        }
    QDir::setCurrent(QDir::rootPath());
    return 0;
}
