// The display-list parser: parameter words parsed per second, over the test
// title's captured lists (captured by running krellmark-test-title, which the
// default build builds) and over a synthetic list of 100,000 vertices.
#include "engine/pvr/display_list.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/shell.h"

namespace {

using zarn::pvr::DisplayList;

// The title's first render, as --dump-ta writes it; empty when it cannot run.
std::vector<uint32_t> title_words() {
    zarn::test::TempDir dir("bench-display-list");
    const std::string capture = (dir / "frame").string();
    int status = -1;
    zarn::test::run(zarn::test::quote(ZARN_BINARY_DIR "/driver/krellmark-test-title") + " --config " +
                        zarn::test::quote(ZARN_BINARY_DIR "/test-title/test-title.toml") +
                        " --max-frames 70 --dump-ta " + zarn::test::quote(capture) +
                        " --dump-ta-frame 1 2>&1",
                    &status);
    std::vector<uint32_t> words;
    // An empty vector makes parse_words skip the benchmark with a message instead of timing
    // nothing.
    if (status != 0) return words;
    const std::vector<uint8_t> bytes = zarn::test::read_bytes(capture);
    // Rounds down to whole 32-bit words, so the copy below never reads past the end of bytes.
    words.resize(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The bits of a float as a parameter word: fw(1) is 0x3F800000.
uint32_t fw(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Strips of ten vertices under headers of every kind the parser tells apart:
// packed, textured with 16-bit coordinates, float colour, textured float
// (64-byte vertices) and intensity; a sprite and a modifier-volume triangle
// every 100 strips.
std::vector<uint32_t> synthetic_words(uint32_t vertex_count) {
    std::vector<uint32_t> words;
    // Appends one 32-byte unit and pads it with zeros to a multiple of eight words: four words
    // become eight, and block({0}) becomes eight zeros, an end-of-list parameter.
    auto block = [&](std::initializer_list<uint32_t> b) {
        words.insert(words.end(), b);
        words.resize((words.size() + 7) / 8 * 8, 0);
    };
    // Low bits of the header's control word: 0x01 is 16-bit coordinates, 0x02 Gouraud shading,
    // 0x08 texture, and 0x30 the colour type (0x10 float, 0x20 intensity).
    const uint32_t flags[5] = {0x02, 0x09, 0x10, 0x18, 0x20};
    uint32_t vertices = 0;
    // Strips are whole, so the count rounds up to a multiple of ten: 100,000 vertices take 10,000
    // strips, while 15 would give 20 vertices.
    for (uint32_t strip = 0; vertices < vertex_count; ++strip) {
        const uint32_t f = flags[strip % 5];
        // The strip number in the fourth word makes each header differ from the one before. The
        // last four words are the face colour that the intensity strips use.
        block({0x80000000 | f, 0xC0000000, 0x20800000, 0x08000000 | strip, fw(1), fw(1), fw(1), fw(1)});
        for (uint32_t i = 0; i < 10; ++i, ++vertices) {
            const float x = static_cast<float>((strip * 7 + i * 13) % 640), y = static_cast<float>(i * 40);
            // Bit 28 marks the end of a strip, set on the tenth vertex.
            block({0xE0000000 | (i == 9 ? 0x10000000u : 0), fw(x), fw(y), fw(1.0f + i), fw(0.5f), fw(0.25f),
                   f & 0x30 ? fw(0.75f) : 0xFF808080u, 0});
            // Only 0x18 passes this test: a textured vertex with float colour needs a second 32
            // bytes for its colour, so one strip in five has vertices of double length.
            if ((f & 0x18) == 0x18) block({fw(1), fw(0.5f), fw(0.5f), fw(0.5f)});
        }
        if (strip % 100 == 99) {
            // A list must end before a parameter of another list type can start one, hence the
            // end-of-list units around the sprite and the triangle. The next strip's header opens
            // the opaque list again.
            block({0});
            block({0xA4000008, 0xC0000000, 0, 0, 0xFFFFFFFF});
            // A sprite's 64-byte vertex parameter: corners (0, 0), (64, 0), (64, 64) and (0, 64),
            // the last without a depth, then three texture coordinates, each packed as two 16-bit
            // halves of floats.
            block({0xF0000000, 0, 0, fw(1), fw(64), 0, fw(1), fw(64)});
            block({fw(64), fw(1), 0, fw(64), 0, 0, 0x3F800000, 0x3F803F80});
            block({0});
            block({0x83000000});
            // One triangle over 64 bytes: the third corner's x ends this unit, and its y and z
            // start the next.
            block({0xF0000000, 0, 0, fw(1), fw(64), 0, fw(1), fw(64)});
            block({fw(64), fw(1)});
            block({0});
        }
    }
    block({0});
    return words;
}

void parse_words(benchmark::State& state, const std::vector<uint32_t>& words) {
    if (words.empty()) {
        state.SkipWithError("no parameter words: build krellmark-test-title and test-title_disc");
        return;
    }
    DisplayList list;
    for (auto _ : state) {
        // Reset before the parse rather than after it, so that the last iteration's results are
        // still there for the counters below. Reusing one list also keeps its construction out of
        // the timing.
        list.reset();
        list.parse(words.data(), words.size());
        benchmark::DoNotOptimize(list.vertices.data());
    }
    state.counters["words_per_s"] = benchmark::Counter(static_cast<double>(words.size()) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
    state.counters["vertices"] = static_cast<double>(list.vertices.size());
    state.counters["strips"] = static_cast<double>(list.strip_count + list.sprite_count);
    state.counters["modvols"] = static_cast<double>(list.modvols.size());
    state.counters["stray"] = static_cast<double>(list.orphan_vertices + list.ignored_params);
}

void BM_ParseTitleFrame(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static runs the title only once, and a failed capture is not tried again.
    static const std::vector<uint32_t> words = title_words();
    parse_words(state, words);
}
void BM_ParseSynthetic100kVertices(benchmark::State& state) {
    static const std::vector<uint32_t> words = synthetic_words(100'000);
    parse_words(state, words);
}
BENCHMARK(BM_ParseTitleFrame);
BENCHMARK(BM_ParseSynthetic100kVertices)->Unit(benchmark::kMicrosecond);

}  // namespace
