#pragma once

// CI sets CI=true. There a missing prerequisite is a broken machine, so the
// tests that would otherwise skip without it fail instead.

#include <cstdlib>
#include <string_view>

namespace testenv {

inline bool underCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

} // namespace testenv
