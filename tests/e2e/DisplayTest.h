#pragma once

#include "Driver.h"

#include <gtest/gtest.h>

#include <memory>

namespace e2e {

// One private virtual display for all the tests of a suite: starting a
// server per test would cost more than most tests take.
class DisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = std::make_unique<VirtualDisplay>(); }
    static void TearDownTestSuite() { display_.reset(); }

    static inline std::unique_ptr<VirtualDisplay> display_;
};

} // namespace e2e
