// The host audio output's push, which the sound chip calls 44,100 times a guest
// second, on SDL's dummy audio driver: the cost of one frame and the SDL calls
// made per 512-frame block. The SDL calls are counted through linker wrappers
// (see bench/CMakeLists.txt).
#include "engine/host/audio_out.h"

#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct Calls {
    uint64_t queued = 0, available = 0, ratio = 0, put = 0, ticks = 0;
    uint64_t total() const { return queued + available + ratio + put + ticks; }
};
Calls calls;

}  // namespace

extern "C" {
int __real_SDL_GetAudioStreamQueued(SDL_AudioStream* stream);
int __real_SDL_GetAudioStreamAvailable(SDL_AudioStream* stream);
bool __real_SDL_SetAudioStreamFrequencyRatio(SDL_AudioStream* stream, float ratio);
bool __real_SDL_PutAudioStreamData(SDL_AudioStream* stream, const void* buf, int len);
Uint64 __real_SDL_GetTicks(void);

int __wrap_SDL_GetAudioStreamQueued(SDL_AudioStream* stream) {
    ++calls.queued;
    return __real_SDL_GetAudioStreamQueued(stream);
}
int __wrap_SDL_GetAudioStreamAvailable(SDL_AudioStream* stream) {
    ++calls.available;
    return __real_SDL_GetAudioStreamAvailable(stream);
}
bool __wrap_SDL_SetAudioStreamFrequencyRatio(SDL_AudioStream* stream, float ratio) {
    ++calls.ratio;
    return __real_SDL_SetAudioStreamFrequencyRatio(stream, ratio);
}
bool __wrap_SDL_PutAudioStreamData(SDL_AudioStream* stream, const void* buf, int len) {
    ++calls.put;
    return __real_SDL_PutAudioStreamData(stream, buf, len);
}
Uint64 __wrap_SDL_GetTicks(void) {
    ++calls.ticks;
    return __real_SDL_GetTicks();
}
}

namespace {

using zarn::host::AUDIO_BLOCK_FRAMES;
using zarn::host::AudioOut;

enum class Device {
    Closed,  // no stream: a run without sound
    // The device paused with the queue at the target: every block is put and
    // the ratio stays. The queue is set back to the target after each block,
    // outside the timing.
    AtTarget,
    Full,  // the device paused with a queue above the drop limit: every block is dropped
    // The device paused and its queue emptied every 24 blocks, outside the
    // timing: the queue sweeps from empty to past the drop limit, so the ratio
    // moves, blocks are put and dropped, and each sweep starts with an underrun.
    Sweep,
};

// Sets the queue to frames of silence; its own SDL calls are not counted.
void fill(AudioOut& out, uint32_t frames) {
    static const std::vector<int16_t> silence(2 * 9000);
    const Calls before = calls;
    SDL_ClearAudioStream(out.stream);
    SDL_PutAudioStreamData(out.stream, silence.data(),
                           static_cast<int>(frames * zarn::host::AUDIO_FRAME_BYTES));
    calls = before;
}

void BM_Push(benchmark::State& state) {
    const auto device = static_cast<Device>(state.range(0));
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
    {
        AudioOut out;
        if (device != Device::Closed) {
            if (!out.open(44100)) {
                state.SkipWithError(out.error.c_str());
                return;
            }
            SDL_PauseAudioStreamDevice(out.stream);
            fill(out, device == Device::AtTarget ? out.target : device == Device::Full ? 9000 : 0);
        }
        calls = {};
        int16_t sample = 0;
        uint32_t in_block = 0, block = 0;
        uint64_t calls_before = 0, most_calls = 0;
        for (auto _ : state) {
            out.push(sample, static_cast<int16_t>(-sample));
            ++sample;
            if (++in_block == AUDIO_BLOCK_FRAMES) {
                in_block = 0;
                ++block;
                most_calls = std::max(most_calls, calls.total() - calls_before);
                calls_before = calls.total();
                if (device == Device::AtTarget || (device == Device::Sweep && block % 24 == 0)) {
                    state.PauseTiming();
                    fill(out, device == Device::AtTarget ? out.target : 0);
                    state.ResumeTiming();
                }
            }
        }
        const double blocks = static_cast<double>(state.iterations()) / AUDIO_BLOCK_FRAMES;
        state.counters["queue_reads_per_block"] = static_cast<double>(calls.queued) / blocks;
        state.counters["available_reads_per_block"] = static_cast<double>(calls.available) / blocks;
        state.counters["ratio_sets_per_block"] = static_cast<double>(calls.ratio) / blocks;
        state.counters["puts_per_block"] = static_cast<double>(calls.put) / blocks;
        state.counters["ticks_per_block"] = static_cast<double>(calls.ticks) / blocks;
        state.counters["most_sdl_calls_in_a_block"] = static_cast<double>(most_calls);
        state.counters["dropped_share"] = out.frames_pushed ? static_cast<double>(out.frames_dropped) /
                                                                  static_cast<double>(out.frames_pushed)
                                                            : 0;
        // The time a guest second of sound, 44,100 pushes, takes.
        state.counters["per_guest_second"] =
            benchmark::Counter(static_cast<double>(state.iterations()) / 44100.0,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
BENCHMARK(BM_Push)
    ->ArgName("device")
    ->Arg(static_cast<int>(Device::Closed))
    ->Arg(static_cast<int>(Device::AtTarget))
    ->Arg(static_cast<int>(Device::Full))
    ->Arg(static_cast<int>(Device::Sweep));

}  // namespace
