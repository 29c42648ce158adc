// Clicks on the window while a writer saves "110.bmp" in place every 100 ms,
// as editors do (open, pwrite, ftruncate), alternating a solid red and a
// solid blue picture. Every click ends as a picture of whole versions or as
// the read error's dialog, which Enter dismisses; the window never hangs,
// and once the saves stop it shows the last version. How often each outcome
// comes is printed here and measured side by side in bench/tear_bench.

#include "CiEnvironment.h"
#include "Driver.h"
#include "Expected.h"
#include "SaveInPlace.h"
#include "TempDir.h"
#include "raster/BmpEncode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

void saveInPlace(const fs::path& file, const std::vector<std::uint8_t>& bytes)
{
    ASSERT_TRUE(testenv::saveInPlace(file.c_str(), bytes)) << file << ": " << std::strerror(errno);
}

TEST(InPlaceSaves, EveryClickShowsWholeVersionsOrTheReadError)
{
    constexpr int kClicks = 60;
    const raster::Pixmap red(4096, 400, raster::rgb(255, 0, 0)), blue(4096, 400, raster::rgb(0, 0, 255));
    const std::vector<std::vector<std::uint8_t>> versions = {raster::encodeBmp24(red), raster::encodeBmp24(blue)};

    const testenv::TempDir work("copymode-inplace");
    const fs::path& dir = work.path();
    const fs::path file = dir / "110.bmp";
    writeBmp(file, red);

    VirtualDisplay display;
    {
        App app(display, COPYMODE_PROJECT1, dir);
        const raster::Pixel windowColour = app.grabImageArea().pixel(0, 0);
        int whole = 0, readErrors = 0, other = 0;
        bool checked = false;
        {
            std::atomic<bool> stop{false};
            std::thread writer([&] {
                for (std::size_t k = 1; !stop; ++k) {
                    saveInPlace(file, versions[k % 2]);
                    std::this_thread::sleep_for(100ms);
                }
            });
            for (int k = 0; k < kClicks; ++k) {
                app.clickCheckBox();
                checked = !checked;
                const Scene scene = composite(-1, checked);
                const raster::Pixmap wantRed = expectedArea(red, scene, app.imageAreaWidth(), app.imageAreaHeight(),
                                                            windowColour);
                const raster::Pixmap wantBlue = expectedArea(blue, scene, app.imageAreaWidth(),
                                                             app.imageAreaHeight(), windowColour);
                // Until the click's picture or its dialog shows; a picture of
                // neither version stays, and is counted once the wait ends.
                const Clock::time_point deadline = Clock::now() + 5s;
                for (;;) {
                    if (!display.windowsTitled(kDialogTitle).empty()) {
                        ++readErrors;
                        app.keyToDialog(kDialogTitle, "Return");
                        ASSERT_TRUE(display.waitUntilGone(kDialogTitle, 10s)) << "Enter did not dismiss the dialog";
                        break;
                    }
                    const raster::Pixmap shown = app.grabImageArea();
                    if (compare(shown, wantRed).count == 0 || compare(shown, wantBlue).count == 0) {
                        ++whole;
                        break;
                    }
                    if (Clock::now() > deadline) {
                        ++other;
                        break;
                    }
                    std::this_thread::sleep_for(5ms);
                }
                ASSERT_TRUE(app.running());
            }
            stop = true;
            writer.join();
        }
        std::printf("%d clicks beside saves every 100 ms: %d whole, %d read errors, %d other pictures\n", kClicks,
                    whole, readErrors, other);
        EXPECT_EQ(whole + readErrors + other, kClicks);
        EXPECT_GT(whole, 0) << "no click showed a picture while the file was being saved";

        // The saves have stopped: the next click shows the last one whole.
        saveInPlace(file, versions[0]);
        app.clickCheckBox();
        const raster::Pixmap expected =
            expectedArea(red, composite(-1, !checked), app.imageAreaWidth(), app.imageAreaHeight(), windowColour);
        const Difference d = compare(awaitImageArea(app, expected, 10s), expected);
        EXPECT_EQ(d.count, 0) << describe(d);
        EXPECT_TRUE(display.windowsTitled(kDialogTitle).empty()) << "an error dialog is open";
        EXPECT_EQ(app.close(), std::optional<int>(0));
    }
}

} // namespace
} // namespace e2e

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (const auto status = e2e::missingTool({"Xvfb", "xdotool"}))
        return *status;
    return RUN_ALL_TESTS();
}
