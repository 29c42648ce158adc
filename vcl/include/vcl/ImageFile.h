#pragma once

// Reading "110.bmp": one open of the name, the headers first, then only the
// bytes the picture needs, rows when a draw first needs them.

#include "raster/Bmp.h"
#include "raster/Pixmap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

// An open file, as a load reads it.
class FileSource {
public:
    virtual ~FileSource() = default;
    // What the file reported when it was opened; 0 also for a pseudo-file
    // that yields bytes without knowing how many.
    virtual std::uint64_t size() const = 0;
    // Up to `n` bytes from `offset`; fewer only where the file ends. Throws
    // EReadError when reading fails.
    virtual std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) = 0;
};

// One read-only, non-blocking open of `name`, relative to the working
// folder. Throws EFOpenError, with the full path where one can be formed.
std::unique_ptr<FileSource> openFile(const std::string& name);
// A file that holds `bytes` and reports their size.
std::unique_ptr<FileSource> fileHolding(std::vector<std::uint8_t> bytes);

// What every load opens its file with: the seam tests use to give a load
// any file. An empty function restores openFile; returns the previous one.
using FileOpener = std::function<std::unique_ptr<FileSource>(const std::string& name)>;
FileOpener setFileOpener(FileOpener opener);

// RLE data is read in steps of this many bytes and decoded as they come:
// far more than its longest command, and small enough to stay in the cache
// from the read to the decode. A load reads less than one step past the
// end-of-bitmap command.
inline constexpr std::size_t kRleReadStep = std::size_t{256} << 10;

// A loaded BMP file: its headers checked, its rows still in the file
// (uncompressed layouts, read through the load's own open file) or decoded
// whole (RLE, and files that report no size, which are held in memory).
class LoadedBmp {
public:
    // Null for a zero-byte file. Throws EFOpenError, EReadError (the file is
    // shorter than its headers need) or EInvalidGraphic.
    static std::unique_ptr<LoadedBmp> load(const std::string& name);

    int width() const { return decoder_.width(); }
    int height() const { return decoder_.height(); }
    // The whole picture when it was decoded at the load, else null.
    raster::Pixmap* decoded() { return whole_.empty() ? nullptr : &whole_; }

    // Decodes `area` of the picture into a pixmap of its size. `area.left`
    // is a multiple of 8. Throws EReadError when the file no longer holds
    // the rows.
    raster::Pixmap decode(raster::Rect area);

private:
    LoadedBmp(std::unique_ptr<FileSource> file, raster::BmpDecoder decoder);

    std::unique_ptr<FileSource> file_;
    raster::BmpDecoder decoder_;
    raster::Bytes rows_; // from the pixel offset, for a file held in memory
    raster::Pixmap whole_;
};

} // namespace vcl
