#pragma once

namespace vcl {

// What the program needs before Qt starts, and what Qt says while it starts.
// guardStartup runs before QApplication's constructor (in its argument
// list): it refuses a COPYMODE_ROW_LOOPS it does not know, raises the soft
// open-file limit to `openFilesNeeded` where the hard one allows, starts the
// drawing threads, and holds back Qt's messages.
// Whatever cannot be had, and a platform Qt cannot start, ends the program
// with one or two lines on standard error and status 1. Returns `argc`.
int& guardStartup(int& argc, long openFilesNeeded);
// Qt has started: the messages held back go out as usual.
void startupDone();

} // namespace vcl
