#pragma once

// Saving a file in place, as many editors save: the same file, its new
// bytes written from the start, then cut to their length.

#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace testenv {

// False, with errno set, when the file could not be written.
inline bool saveInPlace(const char* path, const std::vector<std::uint8_t>& bytes)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool saved = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                       ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    ::close(fd);
    return saved;
}

} // namespace testenv
