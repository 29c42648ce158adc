#pragma once

#include "vcl/Errors.h"

namespace vcl {

// A file that changed, in its bytes or only in its times, while a redraw
// read it. The frame that calls a control's handler runs the handler again
// from its first load; a file that never holds still for a few tries is
// the read error it also is.
class EFileChanged : public EReadError {
};

// How many times a handler runs before a changed file is the read error.
inline constexpr int kRedrawTries = 8;

} // namespace vcl
