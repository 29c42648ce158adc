#include "DrawingThreads.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace vcl {

namespace {

// Qt's raster engine splits large image draws and fills between the threads
// of the global pool and waits for them; a worker it cannot start is waited
// for for ever. The pool starts a thread only when none of its own is idle
// and it has fewer than its maximum, so with all of them started here and
// never expiring, painting never asks for a new thread. One is enough: a
// draw's segments queue for it and run one after another. With none
// started, the first large draw would start one, so the window painted with
// thread creation failing after start-up (tst_limits) would freeze.
constexpr int kDrawingThreads = 1;
constexpr int kThreadStartSeconds = 10;

} // namespace

void startDrawingThreads()
{
    try {
        std::thread([] {}).join();
    } catch (const std::system_error& e) {
        throw std::runtime_error("cannot start a thread: " + e.code().message());
    }
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    pool->setMaxThreadCount(kDrawingThreads);
    // Each task holds its thread until all have arrived, so that every one
    // runs on a thread of its own.
    const auto arrived = std::make_shared<QSemaphore>();
    const auto go = std::make_shared<QSemaphore>();
    for (int i = 0; i < kDrawingThreads; ++i)
        pool->start([arrived, go] {
            arrived->release();
            go->tryAcquire(1, kThreadStartSeconds * 1000);
        });
    if (!arrived->tryAcquire(kDrawingThreads, kThreadStartSeconds * 1000))
        throw std::runtime_error("cannot start a thread: the drawing threads did not start within " +
                                 std::to_string(kThreadStartSeconds) + " seconds");
    go->release(kDrawingThreads);
}

} // namespace vcl
