#pragma once

#include "detail/RopKernels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace raster::test {

struct Loops {
    const char* name;
    const rop::RowTables* rows; // null: through blitRop3
    std::size_t streamFrom;     // blits of this many bytes or more stream
};

// Every instruction set's loops this processor runs, with and without the
// streaming stores, and the public entry; the AVX2 pair comes last.
inline std::vector<Loops> everyLoopSet() {
    std::vector<Loops> loops{{"blitRop3", nullptr, 0},
                             {"baseline", &rop::baselineRows(), SIZE_MAX},
                             {"baseline streaming", &rop::baselineRows(), 0}};
    if (const rop::RowTables* avx2 = rop::avx2Rows()) {
        loops.push_back({"avx2", avx2, SIZE_MAX});
        loops.push_back({"avx2 streaming", avx2, 0});
    }
    return loops;
}

} // namespace raster::test
