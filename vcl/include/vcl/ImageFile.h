#pragma once

// Reading "110.bmp": one open of the name, the headers first, then only the
// bytes the picture needs, rows when a draw first needs them. Everything one
// load gives comes from one version of the file, or the read error.

#include "raster/Bmp.h"
#include "raster/Pixmap.h"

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
};

// Opens `name`, relative to the working folder, as a load reads it: read
// only and without blocking; anything but a regular file refused; a shared
// advisory lock taken; its version noted for checkUnchanged. Throws
// EFOpenError, with the full path where one can be formed.
std::unique_ptr<FileSource> openFile(const std::string& name);

// The seam through which tests give a load any file: every load opens its
// file with the function set here, or with openFile when it is empty.
// Setting it is safe beside loads on other threads; a load uses the
// function that was set when it began. Returns the previous one.
using FileOpener = std::function<std::unique_ptr<FileSource>(const std::string& name)>;
FileOpener setFileOpener(FileOpener opener);

// A loaded BMP file: its headers checked, its rows still in the file
// (uncompressed layouts, read through the load's own open file) or decoded
// whole (RLE, and files that report no size, which are held in memory).
class LoadedBmp {
public:
    // Null for a zero-byte file. Throws EFOpenError, EReadError (the file is
    // shorter than its headers need, or was written during the load) or
    // EInvalidGraphic.
    static std::unique_ptr<LoadedBmp> load(const std::string& name);

    ~LoadedBmp();
    LoadedBmp(const LoadedBmp&) = delete;
    LoadedBmp& operator=(const LoadedBmp&) = delete;

    int width() const { return decoder_.width(); }
    int height() const { return decoder_.height(); }
    // The whole picture when it was decoded at the load, else null.
    raster::Pixmap* decoded() { return whole_.empty() ? nullptr : &whole_; }

    // Decodes `area` of the picture into a pixmap of its size, from the
    // version of the file the load read. Throws EReadError when the file no
    // longer holds the rows or is no longer that version.
    raster::Pixmap decode(raster::Rect area);

private:
    LoadedBmp(std::unique_ptr<FileSource> file, raster::BmpDecoder decoder, raster::Bytes head,
              std::optional<std::uint64_t> length);

    // Decodes all of the RLE data, read in steps, into whole_.
    void decodeRleData();
    // Reads the rows of a file that reports no size into rows_, each byte once.
    void readRowsOfPseudoFile();
    // Up to `n` bytes of the file from `offset`, fewer where it ends: from
    // the head where it holds them, the rest read. Sets `read` when it read.
    std::size_t readFrom(std::uint64_t offset, std::uint8_t* into, std::size_t n, bool& read);
    // Exactly `n` bytes as above, or the read error.
    void bytesAt(std::uint64_t offset, std::uint8_t* into, std::size_t n, bool& read);

    std::unique_ptr<FileSource> file_;
    raster::BmpDecoder decoder_;
    raster::Bytes head_; // the file's first bytes, as the load read them
    std::optional<std::uint64_t> length_; // where the file ends, when known
    raster::Bytes rows_; // from the pixel offset, for a file held in memory
    raster::Pixmap whole_;
};

} // namespace vcl
