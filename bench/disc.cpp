// Sequential data-track reads through a .gdi and a .chd image, and SHA-1 over 64 MiB
// (compare with `time sha1sum` on a file of that size).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/gdrom/open_disc.h"
#include "engine/host/platform/sha1.h"

namespace {

namespace fs = std::filesystem;
using namespace zarn::gdrom;

constexpr uint32_t SECTORS = 16384;  // 32 MiB of user data

// A raw mode 1 data track of part-compressible data, its .gdi and a chdman .chd, made once.
const fs::path& images() {
    // The function's static is set once per process, so both read benchmarks share one set of
    // images, and the making falls outside their timed loops.
    static const fs::path dir = [] {
        const fs::path d = fs::path(ZARN_BINARY_DIR) / "bench-disc";
        // The .chd is written last, so finding it means the track and the .gdi are there too. The
        // set stays in the build directory between runs; after a change to the data below, delete
        // the directory or the old images are used.
        if (fs::exists(d / "disc.chd")) return d;
        fs::create_directories(d);
        std::mt19937 rng(1);
        std::vector<uint8_t> sector(2352);
        std::ofstream bin(d / "track01.bin", std::ios::binary);
        for (uint32_t i = 0; i < SECTORS; i++) {
            std::fill(sector.begin(), sector.end(), 0);
            sector[1] = sector[2] = sector[3] = sector[4] = sector[5] = sector[6] = 0xFF;
            // Byte 15 is the mode, and the user data starts at byte 16: 1,024 random bytes, then
            // runs of 64 equal bytes, from value 16 at j = 1040 to 32 at j = 2063.
            sector[15] = 1;
            // Half noise, half runs: roughly what game data compresses to.
            for (int j = 16; j < 16 + 2048; j++)
                sector[j] = j < 1040 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(j / 64);
            bin.write(reinterpret_cast<const char*>(sector.data()), 2352);
        }
        // Flushes the track to disk before chdman reads it.
        bin.close();
        // One track: number 1, starting at sector 0, type 4 (data), 2,352 bytes a sector, file
        // offset 0. The temporary stream closes at the end of the statement, before the command
        // runs.
        std::ofstream(d / "disc.gdi") << "1\n1 0 4 2352 track01.bin 0\n";
        const std::string cmd = "chdman createcd -f -i '" + (d / "disc.gdi").string() + "' -o '" +
                                (d / "disc.chd").string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) std::abort();
        return d;
    }();
    return dir;
}

void read_track(benchmark::State& state, const char* name) {
    std::string error;
    auto disc = open_disc(images() / name, error);
    if (!disc) {
        state.SkipWithError(error.c_str());
        return;
    }
    uint8_t user[USER_DATA_SIZE];
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < SECTORS; lba++) {
            if (!disc->read_user_data(lba, user)) state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(user);
    }
    // Counts the user bytes, not the 2,352 raw ones, so both formats are measured by the same 32
    // MiB an iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SECTORS * USER_DATA_SIZE);
}

void BM_ReadGdi(benchmark::State& state) {
    read_track(state, "disc.gdi");
}
void BM_ReadChd(benchmark::State& state) {
    read_track(state, "disc.chd");
}
BENCHMARK(BM_ReadGdi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChd)->Unit(benchmark::kMillisecond);

void BM_Sha1(benchmark::State& state) {
    std::vector<uint8_t> bytes(64 << 20);
    std::mt19937 rng(2);
    // Filled before the timed loop, from a fixed seed, so each run hashes the same bytes.
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    for (auto _ : state) benchmark::DoNotOptimize(zarn::host::platform::sha1_hex(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond);

}  // namespace
