// Runs the fuzz entry over files and directories, so the seed corpus and any
// crash reproducer can be replayed without libFuzzer (and with any compiler).
//   fuzz_bmp_replay [--optional] PATH...
// A path after --optional may be absent; every other one must exist.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

bool runFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << p << "\n";
        return false;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool optional = false;
    int files = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--optional") {
            optional = true;
            continue;
        }
        const fs::path path = arg;
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            std::vector<fs::path> entries;
            for (const auto& e : fs::directory_iterator(path, ec))
                if (e.is_regular_file())
                    entries.push_back(e.path());
            for (const auto& e : entries) {
                ok = runFile(e) && ok;
                ++files;
            }
        } else if (fs::is_regular_file(path, ec)) {
            ok = runFile(path) && ok;
            ++files;
        } else if (optional) {
            std::cout << "skipping absent " << path << "\n";
        } else {
            std::cerr << "no such file or directory: " << path << "\n";
            ok = false;
        }
        optional = false;
    }
    std::cout << "replayed " << files << " inputs\n";
    return ok && files > 0 ? 0 : 1;
}
