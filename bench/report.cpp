// The end-of-run report's image matches and the relocation finder on a 1 MiB
// boot image: 4,096 untranslated targets (the fault log's capacity), each in
// the image where it was loaded or in a copy of it in low RAM.
#include "driver/report.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "driver/relocations.h"
#include "engine/mem/console_memory.h"

namespace {

constexpr uint32_t LINK = 0x8C010000;
constexpr size_t IMAGE = 1 << 20;

struct Run {
    std::vector<uint8_t> ram = std::vector<uint8_t>(zarn::mem::RAM_SIZE);
    std::vector<uint8_t> image = std::vector<uint8_t>(IMAGE);
    std::vector<zarn::mem::Fault> targets;
    std::vector<uint8_t> bootstrap = std::vector<uint8_t>(0x8000);

    Run() {
        uint32_t x = 12345;
        for (uint8_t& b : image) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        std::memcpy(ram.data() + (LINK & 0xFFFFFF), image.data(), image.size());
        // The program changed a byte every 4 KiB, and copied 32 KiB of it low.
        for (size_t i = 0; i < IMAGE; i += 4096) ram[(LINK & 0xFFFFFF) + i + 100] ^= 1;
        std::memcpy(ram.data() + 0x1000, image.data() + 0x40000, 0x8000);
        for (uint32_t i = 0; i < 4096; ++i) {
            const uint32_t addr = i % 8 == 0 ? 0x8C001000 + (i / 8) * 64 : LINK + i * 256;
            targets.push_back({addr, 4, false, 1});
        }
    }
};

void BM_ImageMatches(benchmark::State& state) {
    const Run run;
    for (auto _ : state) {
        benchmark::DoNotOptimize(image_match_text(run.ram.data(), run.image, LINK, run.targets));
    }
}
BENCHMARK(BM_ImageMatches)->Unit(benchmark::kMillisecond);

void BM_FindRelocations(benchmark::State& state) {
    const Run run;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_relocations(run.ram.data(), run.image, LINK, LINK, run.bootstrap, {}));
    }
}
BENCHMARK(BM_FindRelocations)->Unit(benchmark::kMillisecond);

}  // namespace
