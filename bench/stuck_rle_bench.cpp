// How long a load takes of RLE data whose commands stop making progress
// (deltas of 0, 0): a real 1 GiB file on disk, and an endless pseudo-file
// through the loading seam, under headers of two picture sizes. The load
// stops at the most bytes any encoding of the picture can need.
//   ./build/release/bench/stuck_rle_bench

#include "raster/Bmp.h"
#include "vcl/Application.h"
#include "vcl/Graphics.h"
#include "vcl/ImageFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> rleHeaders(std::uint32_t w, std::uint32_t h)
{
    std::vector<std::uint8_t> b(14 + 40 + 4 * 256, 0);
    const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(10, static_cast<std::uint32_t>(b.size()), 4);
    put(14, 40, 4);
    put(18, w, 4);
    put(22, h, 4);
    put(26, 1, 2);
    put(28, 8, 2);
    put(30, 1, 4); // 8-bit RLE
    return b;
}

// The headers, then deltas of 0, 0 without end; it reports no size.
class EndlessDeltas final : public vcl::FileSource {
public:
    explicit EndlessDeltas(std::vector<std::uint8_t> head) : head_(std::move(head)), pattern_(kPattern)
    {
        for (std::size_t i = 0; i < kPattern; i += 4)
            std::memcpy(pattern_.data() + i, "\0\2\0\0", 4);
    }
    std::optional<std::uint64_t> size() const override { return std::nullopt; }
    void checkUnchanged() const override {}
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override
    {
        std::size_t i = 0;
        for (; i < n && offset + i < head_.size(); ++i)
            into[i] = head_[static_cast<std::size_t>(offset + i)];
        // A kernel's pseudo-file copies out as fast: the bench times the load, not this.
        while (i < n) {
            const auto phase = static_cast<std::size_t>((offset + i - head_.size()) % 4);
            const std::size_t k = std::min(n - i, kPattern - 4);
            std::memcpy(into + i, pattern_.data() + phase, k);
            i += k;
        }
        return n;
    }

private:
    static constexpr std::size_t kPattern = std::size_t{1} << 16;
    std::vector<std::uint8_t> head_;
    std::vector<std::uint8_t> pattern_;
};

double secondsToLoad()
{
    const auto start = std::chrono::steady_clock::now();
    vcl::TBitmap b;
    b.LoadFromFile("110.bmp");
    (void)b.Image();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    vcl::TApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{4096, 400}, {8192, 8192}}) {
        const std::vector<std::uint8_t> head = rleHeaders(w, h);
        {
            const int fd = ::open("110.bmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
            for (std::size_t i = 0; i < chunk.size(); i += 4)
                std::memcpy(chunk.data() + i, "\0\2\0\0", 4);
            if (fd < 0 || ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()))
                return 1;
            for (int k = 0; k < 1024; ++k)
                if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                    return 1;
            ::close(fd);
        }
        const std::uint64_t bound = raster::BmpDecoder(head, std::nullopt).rleDataBound();
        (void)secondsToLoad(); // the file into the page cache
        std::printf("%u x %u, bound %.1f MiB: 1 GiB file %.3f s", w, h, static_cast<double>(bound) / (1 << 20),
                    secondsToLoad());
        const vcl::FileOpener previous =
            vcl::setFileOpener([head](const std::string&) { return std::make_unique<EndlessDeltas>(head); });
        std::printf(", endless pseudo-file %.3f s\n", secondsToLoad());
        vcl::setFileOpener(previous);
        ::unlink("110.bmp");
    }
    QDir::setCurrent(QDir::rootPath());
    return 0;
}
