// libFuzzer harness for what reads the guest's video state: the display-list
// parser over arbitrary parameter words, interpolation between two parsed
// lists, and the background plane, fog and framebuffer functions over
// arbitrary registers and video memory. The input is all of them at once.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/pvr/display_list.h"
#include "engine/pvr/fog.h"
#include "engine/pvr/framebuffer.h"
#include "engine/pvr/interpolation.h"

using namespace zarn::pvr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint32_t> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);

    // The words as one render, and their second half as the render after it.
    DisplayList previous, current;
    previous.parse(words.data(), words.size());
    current.parse(words.data() + words.size() / 2, words.size() - words.size() / 2);
    for (const std::vector<Strip>& list : previous.lists) {
        for (const Strip& s : list) (void)previous.samples_outside(s);
    }

    // The same bytes as registers (repeated) and as video memory.
    uint32_t regs[2048] = {};
    for (size_t i = 0; i < 2048 && !words.empty(); ++i) regs[i] = words[i % words.size()];
    std::vector<uint8_t> vram(data, data + size);
    current.add_background(regs, vram.data(), vram.size());

    DisplayList out;
    std::vector<StripPair> pairs;
    BlendStats stats{};
    interpolate_lists(previous, current, BlendParams{}, pairs, out, stats);

    FogParams fog;
    read_fog_params(regs, fog);
    for (size_t i = 0; i < words.size() && i < 64; ++i) (void)fog.lookup(std::bit_cast<float>(words[i]));

    FramebufferInfo info;
    std::vector<uint32_t> pixels;
    display_fb_info(regs, info);
    read_framebuffer(info, vram.data(), vram.size(), pixels);
    (void)describe_framebuffer(info);
    if (target_fb_info(regs, 640, 480, info)) {
        const uint32_t source[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
        write_back(info, source, 2, 2, vram.data(), vram.size());
    }
    return 0;
}
