// The real program on a private X server, used with the mouse and keyboard;
// every redraw is checked pixel by pixel against the picture file.

#include "CiEnvironment.h"
#include "DisplayTest.h"
#include "Driver.h"
#include "Expected.h"
#include "IconSizes.h"
#include "Sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace e2e {
namespace {

namespace fs = std::filesystem;

fs::path failureDir() { return fs::path(COPYMODE_E2E_FAILURE_DIR); }

class EndToEnd : public DisplayTest {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("copymode-e2e-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    void TearDown() override {
        if (app_ && app_->running()) {
            const auto status = app_->close();
            EXPECT_EQ(status, std::optional<int>(0)) << "closing the window should end the program with 0";
        }
        app_.reset();
        fs::remove_all(dir_);
    }

    void putPicture() { writeBmp(dir_ / "110.bmp", picture_); }

    // Starts the program and learns the window colour from the image area,
    // which nothing has drawn on yet (App waits for it to be plain).
    App& start() {
        app_ = std::make_unique<App>(*display_, COPYMODE_PROJECT1, dir_);
        const auto& w = app_->window();
        EXPECT_EQ(w.width, layout::kClientWidth);
        EXPECT_EQ(w.height, layout::kClientHeight);
        windowColour_ = app_->grabImageArea().pixel(0, 0);
        return *app_;
    }

    // Waits (bounded) for the image area to show the scene; on a mismatch
    // saves both pictures and says which scene the screen shows instead.
    void expectArea(const Scene& scene, const std::string& step) {
        SCOPED_TRACE(step);
        const raster::Pixmap expected = expectedArea(picture_, scene, app_->imageAreaWidth(),
                                                     app_->imageAreaHeight(), windowColour_);
        const raster::Pixmap actual = awaitImageArea(*app_, expected);
        const Difference d = compare(actual, expected);
        if (d.count == 0)
            return;

        fs::create_directories(failureDir());
        const std::string stem = (failureDir() / (std::string(
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + step))
                                     .string();
        writeBmp(stem + "-screen.bmp", actual);
        writeBmp(stem + "-expected.bmp", expected);
        ADD_FAILURE() << describe(scene) << ": " << describe(d) << "; the screen shows " << recognise(actual)
                      << "; pictures in " << stem << "-*.bmp";
    }

    // Several scenes look alike (the white brush makes some modes equal).
    std::string recognise(const raster::Pixmap& actual) const {
        std::string found;
        for (const Redraw redraw : {Redraw::BaseOnly, Redraw::Composite})
            for (int item = -1; item < static_cast<int>(kModes.size()); ++item)
                for (const bool transparent : {false, true}) {
                    const Scene s{redraw, item, transparent, true};
                    const auto e = expectedArea(picture_, s, actual.width(), actual.height(), windowColour_);
                    if (compare(actual, e).count == 0)
                        found += (found.empty() ? "" : " or ") + describe(s);
                }
        if (compare(actual, raster::Pixmap(actual.width(), actual.height(), windowColour_)).count == 0)
            found = "an empty image area";
        return found.empty() ? "no scene this test knows" : found;
    }

    void expectNoDialog() { EXPECT_TRUE(display_->windowsTitled(kDialogTitle).empty()) << "an error dialog is open"; }

    fs::path dir_;
    std::unique_ptr<App> app_;
    raster::Pixmap picture_ = sample::makeSample();
    raster::Pixel windowColour_ = 0;
};

TEST_F(EndToEnd, StartsWithoutPictureThenDrawsOnceThereIsOne) {
    App& app = start();
    // Nothing may read the file before the first redraw. Looking for a dialog
    // now could look too early: the button's redraw below decides instead.

    // The desktop gets the application icon from the window.
    const auto icons = display_->iconSizes(app.window().id);
    for (const int side : icons::kIconSizes) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        EXPECT_TRUE(std::find(icons.begin(), icons.end(), size) != icons.end())
            << "no " << size << " window icon among " << icons.size() << " offered";
    }

    // The click is handled after whatever the start-up queued, so a dialog
    // from the start-up is on screen before this redraw is (and, being
    // modal, keeps the click from redrawing at all).
    putPicture();
    app.clickButton();
    expectArea(baseOnly(false), "button");
    EXPECT_TRUE(display_->windowsTitled(kDialogTitle).empty()) << "starting without 110.bmp opened a dialog";
}

TEST_F(EndToEnd, ButtonItemAndCheckBoxEachRedrawAsAPersonExpects) {
    putPicture();
    App& app = start();

    // The check box before any item: a plain copy, and the background
    // turns see-through.
    app.clickCheckBox();
    expectArea(composite(-1, true), "check box on, no item");
    app.clickCheckBox();
    expectArea(composite(-1, false), "check box off, no item");

    app.clickItem(9);
    expectArea(composite(9, false), "cmSrcAnd");
    app.clickButton();
    expectArea(baseOnly(false), "button ignores the mode");
    app.clickCheckBox();
    expectArea(composite(9, true), "check box on with cmSrcAnd");
    app.clickButton();
    expectArea(baseOnly(true), "button with the check box on");
    expectNoDialog();
}

TEST_F(EndToEnd, MissingPictureOpensDialogThatEnterDismisses) {
    App& app = start();
    app.clickItem(12);
    const auto dialog = display_->waitForWindow(kDialogTitle, 10s);
    ASSERT_TRUE(dialog) << "no dialog titled \"" << kDialogTitle << "\" after a redraw without 110.bmp";
    app.key("Return");
    ASSERT_TRUE(display_->waitUntilGone(kDialogTitle, 10s)) << "Enter did not dismiss the dialog";
    ASSERT_TRUE(app.running()) << "the program ended after the error";
    expectArea({Redraw::Composite, 12, false, false}, "after the failed load");

    // Still usable: with the picture in place the next choice draws.
    putPicture();
    app.clickItem(5);
    expectArea(composite(5, false), "cmNotSrcErase after the error");
    expectNoDialog();
}

TEST_F(EndToEnd, EveryModeByMouseWithTheCheckBoxOffAndOn) {
    putPicture();
    App& app = start();
    for (int item = 0; item < static_cast<int>(kModes.size()); ++item) {
        app.clickItem(item);
        expectArea(composite(item, false), std::string(kModes[static_cast<std::size_t>(item)].label) + "-off");
    }
    app.clickCheckBox();
    expectArea(composite(14, true), "check box on");
    for (int item = static_cast<int>(kModes.size()) - 2; item >= 0; --item) {
        app.clickItem(item);
        expectArea(composite(item, true), std::string(kModes[static_cast<std::size_t>(item)].label) + "-on");
    }
}

TEST_F(EndToEnd, EveryModeByArrowKeysAndTheOtherControlsByTab) {
    putPicture();
    App& app = start();
    const int last = static_cast<int>(kModes.size()) - 1;
    app.clickItem(last);
    expectArea(composite(last, false), "cmWhiteness by mouse");
    for (int item = last - 1; item >= 0; --item) {
        app.key("Up");
        expectArea(composite(item, false), std::string(kModes[static_cast<std::size_t>(item)].label) + "-up");
    }
    app.key("Tab");
    app.key("space");
    expectArea(baseOnly(false), "button by keyboard");
    app.key("Tab");
    app.key("space");
    expectArea(composite(0, true), "check box by keyboard");

    app.key("shift+Tab");
    app.key("shift+Tab");
    for (int item = 1; item <= last; ++item) {
        app.key("Down");
        expectArea(composite(item, true), std::string(kModes[static_cast<std::size_t>(item)].label) + "-down");
    }
}

TEST_F(EndToEnd, ClosingTheWindowEndsTheProgramWithZeroAfterAFailedRedraw) {
    App& app = start();
    app.clickButton();
    ASSERT_TRUE(display_->waitForWindow(kDialogTitle, 10s)) << "no error dialog";
    app.key("Return");
    ASSERT_TRUE(display_->waitUntilGone(kDialogTitle, 10s));
    EXPECT_EQ(app.close(), std::optional<int>(0));
}

} // namespace
} // namespace e2e

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!e2e::inPath(tool))
            return testenv::missingPrerequisite(std::string(tool) + " is not installed");
    return RUN_ALL_TESTS();
}
