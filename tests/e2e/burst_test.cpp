// A burst of clicks on a large picture, sent at once from one xdotool with
// no delay between them: every click is one redraw, and once they are all
// processed the window shows the picture of the last one. How long that
// takes is measured in bench/redraw_bench, not here.

#include "CiEnvironment.h"
#include "Driver.h"
#include "Expected.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

raster::Pixmap largePicture(int side)
{
    raster::Pixmap p = raster::Pixmap::forOverwrite(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            p.setPixel(x, y, raster::rgb(static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y),
                                         static_cast<std::uint8_t>(x ^ y)));
    return p;
}

TEST(Burst, EveryClickIsProcessedAndTheLastOneShows)
{
    constexpr int kSide = 4096;
    constexpr int kClicks = 500;

    const testenv::TempDir workDir("copymode-burst");
    const fs::path& dir = workDir.path();
    const raster::Pixmap picture = largePicture(kSide);
    writeBmp(dir / "110.bmp", picture);

    VirtualDisplay display;
    {
        App app(display, COPYMODE_PROJECT1, dir);
        const raster::Pixel windowColour = app.grabImageArea().pixel(0, 0);

        // The last click selects the one mode the burst leaves out, whose
        // picture no other mode makes: no earlier redraw can look like it.
        const auto lastItem = static_cast<int>(
            std::find_if(kModes.begin(), kModes.end(), [](const Mode& m) { return m.label == "cmSrcInvert"; }) -
            kModes.begin());
        bool checked = false;
        int item = -1;
        app.beginBurst();
        for (int k = 0; k < kClicks; ++k) {
            if (k % 2 == 0) {
                app.clickCheckBox();
                checked = !checked;
            } else {
                do
                    item = (item + 4) % static_cast<int>(kModes.size()); // always a new item: one redraw
                while (item == lastItem);
                app.clickItem(item);
            }
        }
        app.clickItem(lastItem);
        app.sendBurst();
        const Scene last{Redraw::Composite, lastItem, checked, true};
        const raster::Pixmap expected =
            expectedArea(picture, last, app.imageAreaWidth(), app.imageAreaHeight(), windowColour);
        // Bounded only so that a lost click cannot hang the test.
        const raster::Pixmap shown = awaitImageArea(app, expected, 50s);
        const Difference d = compare(shown, expected);
        EXPECT_EQ(d.count, 0) << describe(last) << " after " << kClicks + 1 << " clicks: " << describe(d);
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
