#include "engine/host/audio_out.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/switches.h"

namespace zarn::host {

namespace {

uint32_t frames_in(SDL_AudioStream* stream) {
    const int bytes = SDL_GetAudioStreamQueued(stream);
    return bytes > 0 ? static_cast<uint32_t>(bytes) / AUDIO_FRAME_BYTES : 0;
}

// Whether the device has run out of sound. While the stream resamples (any
// frequency ratio but 1) it holds back a few frames of look-ahead that the
// device cannot take until more input arrives, so a queue shorter than a block
// is asked what it can still give.
bool starved(SDL_AudioStream* stream, uint32_t queued) {
    if (queued == 0) return true;
    return queued < AUDIO_BLOCK_FRAMES && SDL_GetAudioStreamAvailable(stream) <= 0;
}

}  // namespace

AudioOut::~AudioOut() {
    if (stream) SDL_DestroyAudioStream(stream);
}

bool AudioOut::open(int new_rate) {
    if (stream) {
        SDL_DestroyAudioStream(stream);
        stream = nullptr;
    }
    batch.clear();
    rate = new_rate;

    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        error = std::string("SDL_InitSubSystem(audio): ") + SDL_GetError();
        return false;
    }
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, rate};
    stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (!stream) {
        error = std::string("SDL_OpenAudioDeviceStream: ") + SDL_GetError();
        return false;
    }
    if (!SDL_ResumeAudioStreamDevice(stream)) {
        error = std::string("SDL_ResumeAudioStreamDevice: ") + SDL_GetError();
        SDL_DestroyAudioStream(stream);
        stream = nullptr;
        return false;
    }
    batch.reserve(2 * AUDIO_BLOCK_FRAMES);
    return true;
}

void AudioOut::push(int16_t left, int16_t right) {
    if (!stream) return;
    batch.push_back(left);
    batch.push_back(right);
    ++frames_pushed;
    if (batch.size() < 2 * AUDIO_BLOCK_FRAMES) return;

    const uint32_t queued = frames_in(stream);
    if (blocks_put > 0 && starved(stream, queued)) ++underruns;

    if (rate_control && target != 0) {
        // Signed, in single precision: a queue shorter than the target must
        // slow playback down, not wrap round to the fastest rate.
        const float error_frames = static_cast<float>(queued) - static_cast<float>(target);
        const float e = std::clamp(error_frames / static_cast<float>(target) * range, -range, range);
        const float r = 1.0f + e;
        if (std::fabs(r - ratio) > AUDIO_RATIO_STEP) {
            SDL_SetAudioStreamFrequencyRatio(stream, r);
            ratio = r;
        }
    }

    if (queued > drop_limit) {
        frames_dropped += AUDIO_BLOCK_FRAMES;
        if (switches::audio_trace()) {
            std::fprintf(stderr, "audio: drop at %llu ms, %u queued\n",
                         static_cast<unsigned long long>(SDL_GetTicks()), queued);
        }
    } else {
        SDL_PutAudioStreamData(stream, batch.data(), static_cast<int>(batch.size() * sizeof(int16_t)));
        ++blocks_put;
    }
    batch.clear();
}

void AudioOut::flush() {
    if (!stream || batch.empty()) return;
    SDL_PutAudioStreamData(stream, batch.data(), static_cast<int>(batch.size() * sizeof(int16_t)));
    ++blocks_put;
    batch.clear();
}

uint32_t AudioOut::queued_frames() const {
    return stream ? frames_in(stream) : 0;
}

}  // namespace zarn::host
