// Host audio output: plays the sound chip's stereo samples on the default
// playback device through an SDL audio device stream. Samples are handed over
// in blocks of 512 frames; the stream's queue is held near a target length by
// nudging its playback frequency ratio, and whole blocks are dropped when the
// queue grows too long anyway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_AudioStream;

namespace zarn::host {

// One stereo frame: signed 16-bit left and right samples, 4 bytes.
constexpr uint32_t AUDIO_FRAME_BYTES = 4;
constexpr uint32_t AUDIO_BLOCK_FRAMES = 512;
// Ratio changes this small are not passed to the stream.
constexpr float AUDIO_RATIO_STEP = 0.0002f;

// push is called from the guest thread; flush and queued_frames from the main
// thread after the guest thread has ended. SDL's device thread drains the
// stream, and the stream's lock is all the locking there is.
class AudioOut {
public:
    AudioOut() = default;
    ~AudioOut();
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    // Opens a stream at rate frames per second on the default playback device
    // (any open stream is closed first). False leaves the message in error.
    bool open(int rate);
    // One frame; nothing happens while no stream is open.
    void push(int16_t left, int16_t right);
    // Hands a partial block to the stream.
    void flush();
    // Frames still queued in the stream; 0 without one.
    uint32_t queued_frames() const;

    uint32_t drop_limit = 8192;  // frames queued above which a block is dropped
    uint32_t target = 3072;      // queue length rate control aims at; 0 turns it off
    float range = 0.005f;        // largest change of the frequency ratio
    bool rate_control = true;
    uint64_t frames_pushed = 0;   // frames given to push while open
    uint64_t frames_dropped = 0;  // whole dropped blocks, in frames
    uint64_t blocks_put = 0;
    // Blocks at which the stream was found empty once a first block had been put.
    uint64_t underruns = 0;
    float ratio = 1.0f;  // the frequency ratio last given to the stream
    SDL_AudioStream* stream = nullptr;
    std::vector<int16_t> batch;  // interleaved left/right samples not yet handed over
    int rate = 44100;
    std::string error;  // message of the last failed open
};

}  // namespace zarn::host
