#pragma once

#include "raster/Bmp.h"
#include "raster/Pixmap.h"
#include "vcl/ImageFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vcl {

// A loaded BMP file: its headers checked, its pixel data still in the file
// (read through the load's own open file when a draw asks for an area) or,
// where the file's times could not show a later save or the file reports no
// size, read whole at the load into memory. Either way every area comes from
// the one version of the file the load read, or the read error.
class LoadedBmp {
public:
    // Null for a zero-byte file. Throws EFOpenError, EReadError (the file is
    // shorter than its headers need; EFileChanged when it was written during
    // the load) or EInvalidGraphic.
    static std::unique_ptr<LoadedBmp> load(const std::string& name);

    ~LoadedBmp();
    LoadedBmp(const LoadedBmp&) = delete;
    LoadedBmp& operator=(const LoadedBmp&) = delete;

    int width() const { return decoder_.width(); }
    int height() const { return decoder_.height(); }

    // Decodes `area` of the picture into a pixmap of its size, from the
    // version of the file the load read: for RLE, streaming the data up to
    // the area's top row and keeping only the area. Throws EFileChanged when
    // the file is no longer that version, EReadError when it no longer holds
    // the rows.
    raster::Pixmap decode(raster::Rect area);

private:
    LoadedBmp(std::unique_ptr<FileSource> file, raster::BmpDecoder decoder, raster::Bytes head,
              std::optional<std::uint64_t> length);

    // Reads the pixel data now, into data_, and lets go of the file; of a
    // pseudo-file, which reports no size, each byte once.
    void readDataNow(bool pseudo);
    // Where the pixel data ends, as far as a decode can use it.
    std::uint64_t dataEnd() const;
    // Up to `n` bytes of the file from `offset`, fewer where it ends: from
    // the head where it holds them, the rest read. Sets `read` when it read.
    std::size_t readFrom(std::uint64_t offset, std::uint8_t* into, std::size_t n, bool& read);
    // Exactly `n` bytes as above, or the read error.
    void bytesAt(std::uint64_t offset, std::uint8_t* into, std::size_t n, bool& read);
    void decodeRle(raster::Rect area, raster::Pixmap& out);

    std::unique_ptr<FileSource> file_; // null once the data is in data_
    raster::BmpDecoder decoder_;
    raster::Bytes head_; // the file's first bytes, as the load read them
    std::optional<std::uint64_t> length_; // where the file ends, when known
    // From the pixel offset, for data read at the load. Zeroed when it grows,
    // which costs a memset, not a loop over its bytes as raster::Bytes would
    // in an unoptimised build.
    std::vector<std::uint8_t> data_;
};

} // namespace vcl
