#pragma once

#include "CiEnvironment.h"
#include "Driver.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace e2e {

// One private virtual display for all the tests of a suite: starting a
// server per test would cost more than most tests take.
class DisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = std::make_unique<VirtualDisplay>(); }
    static void TearDownTestSuite() { display_.reset(); }

    static inline std::unique_ptr<VirtualDisplay> display_;
};

// A test of the program in a working folder of its own: the window, if the
// test left it open, must close with status 0.
class ProgramTest : public DisplayTest {
protected:
    void SetUp() override
    {
        workDir_ = std::make_unique<testenv::TempDir>("copymode-e2e");
        dir_ = workDir_->path();
    }

    void TearDown() override
    {
        if (app_ && app_->running()) {
            EXPECT_EQ(app_->close(), std::optional<int>(0)) << "closing the window should end the program with 0";
        }
        app_.reset();
        workDir_.reset();
    }

    std::unique_ptr<testenv::TempDir> workDir_;
    std::filesystem::path dir_;
    std::unique_ptr<App> app_;
};

// A wrong picture ends the test at once instead of every later step waiting
// for its own picture in vain; the failure is recorded before this is thrown.
struct WrongPicture {};

} // namespace e2e
