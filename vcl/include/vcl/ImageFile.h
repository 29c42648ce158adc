#pragma once

// The file a load reads, and the seam through which tests give a load any
// file. The loader itself is the layer's own (LoadedBmp.h beside the sources).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vcl {

// An open file, as a load reads it.
class FileSource {
public:
    virtual ~FileSource() = default;
    // The length the file reported when it was opened; none for a
    // pseudo-file, which yields bytes without saying how many.
    virtual std::optional<std::uint64_t> size() const = 0;
    // Up to `n` bytes from `offset`; fewer only where the file ends. Throws
    // EReadError when reading fails.
    virtual std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) = 0;
    // Throws EReadError when the file may have been written since it was
    // opened: bytes read before and after could belong to two versions.
    virtual void checkUnchanged() const = 0;
    // Whether checkUnchanged will see any write made from now on. Not where
    // the file changed within its times' last tick (whole seconds on some
    // file systems): a load then reads all it needs at once.
    virtual bool showsLaterWrites() const { return true; }
};

// Opens `name`, relative to the working folder, as a load reads it: read
// only, never blocking in open() (a FIFO or a device cannot stall it);
// anything but a regular file refused; a shared advisory lock taken; its
// version noted for checkUnchanged. Another process's lease or exclusive
// lock is waited for, up to about a second. Throws EFOpenError, with the
// full path where one can be formed.
std::unique_ptr<FileSource> openFile(const std::string& name);

// The seam through which tests give a load any file: every load opens its
// file with the function set here, or with openFile when it is empty.
// Setting it is safe beside loads on other threads; a load uses the
// function that was set when it began. Returns the previous one.
using FileOpener = std::function<std::unique_ptr<FileSource>(const std::string& name)>;
FileOpener setFileOpener(FileOpener opener);

} // namespace vcl
