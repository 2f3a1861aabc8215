// Decode lookups per second: the interpreter decodes every word it fetches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/sh4/decoder.h"

namespace {

// Every word in turn: touches the whole table, as a mixed instruction stream would.
void BM_DecodeAllWords(benchmark::State& state) {
    uint32_t word = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) {
            benchmark::DoNotOptimize(zarn::sh4::decode(static_cast<uint16_t>(word)));
            word += 0x9E37;  // odd step: visits all 65,536 words
        }
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_DecodeAllWords);

// A short loop body's words, decoded over and over: the common case of a hot guest loop.
void BM_DecodeLoopBody(benchmark::State& state) {
    const std::vector<uint16_t> body = {0x6143, 0x7104, 0x2212, 0x4210, 0x8BFB, 0x0009, 0xD001, 0x3A5C};
    for (auto _ : state) {
        for (uint16_t word : body) benchmark::DoNotOptimize(zarn::sh4::decode(word));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodeLoopBody);

}  // namespace
