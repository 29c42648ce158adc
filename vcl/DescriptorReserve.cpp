/*
 * Holds spare descriptors in slots where a negative value means empty, so taking and releasing can
 * each be repeated.
 */
#include "DescriptorReserve.h"

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace vcl {

DescriptorReserve::DescriptorReserve()
{
    // take() fills only negative slots, so they are set before it reads them.
    for (int& fd : fds_)
        fd = -1;
    take();
}

DescriptorReserve::~DescriptorReserve()
{
    release();
}

void DescriptorReserve::release()
{
    for (int& fd : fds_)
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
}

void DescriptorReserve::take()
{
    // A failed open leaves -1, so a later call tries that slot again.
    for (int& fd : fds_)
        if (fd < 0)
            fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace vcl
