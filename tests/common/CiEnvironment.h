#pragma once

// CI sets CI=true. There a missing prerequisite is a broken machine, so the
// tests that would otherwise skip without it fail instead.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace testenv {

inline bool underCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

// The exit status of a test program that cannot run for want of `what`:
// 77, which ctest reports as skipped, or under CI 1, a failure.
inline int missingPrerequisite(const std::string& what)
{
    const bool fail = underCi();
    std::fprintf(fail ? stderr : stdout, "%s: %s (scripts/setup installs it)\n", fail ? "FAIL" : "SKIP", what.c_str());
    return fail ? 1 : 77;
}

} // namespace testenv
