#pragma once

namespace vcl {

// Starts the threads Qt's raster engine draws with, for good: painting
// never asks for a new thread, so a process that can no longer start one
// still paints. Throws std::runtime_error, saying why, where they cannot
// start. Call before Qt starts.
void startDrawingThreads();

} // namespace vcl
