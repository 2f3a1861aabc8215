// Framebuffers in video memory: the displayed one and the render target as
// the PowerVR registers describe them, their one-line text, the displayed
// one read out as pixels, and a rendered image written back in the target's
// format. A pixel is one uint32_t with R in the low byte, then G, B and A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::pvr {

constexpr uint32_t FB_RGB555 = 0;
constexpr uint32_t FB_RGB565 = 1;
constexpr uint32_t FB_RGB888 = 2;
constexpr uint32_t FB_ARGB8888 = 3;
constexpr uint32_t FB_ARGB4444 = 4;

// Framebuffers lie in the 32-bit path's view of video memory, as the
// display and the render's write-out see it: address and the bytes after it
// are 32-bit-path addresses (0 to 8 MiB), whose words the store, kept in the
// 64-bit path's order, holds interleaved by bank.
struct FramebufferInfo {
    uint32_t address = 0;  // a 32-bit-path address
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t padding = 0;  // pixels skipped after each line
    uint32_t format = FB_RGB565;
    uint32_t concat = 0;  // FB_R_CTRL bits 4-6, the low bits of 16-bit pixels
    bool enabled = false;
};

// 2, 2, 3, 4, 2 by format; 4 for any other value.
uint32_t bytes_per_pixel(uint32_t format);

// The displayed framebuffer; false when it is wider than 1024 pixels (the
// info is filled either way).
bool display_fb_info(const uint32_t* regs, FramebufferInfo& out);
// The render target; the clip registers give its size, or the defaults when
// they are 0. False (out keeps the defaults) for a zero size or pack mode 7.
bool target_fb_info(const uint32_t* regs, uint32_t default_width, uint32_t default_height,
                    FramebufferInfo& out);
// "640x480 RGB565 at 0x200000, stride +0", with " (display off)" when not enabled.
std::string describe_framebuffer(const FramebufferInfo& info);
// out := width x height pixels; false (out untouched) when the framebuffer
// does not lie within vram or its format is unknown.
bool read_framebuffer(const FramebufferInfo& info, const uint8_t* vram, size_t vram_size,
                      std::vector<uint32_t>& out);
// Stores a width x height image into the framebuffer, scaled to its size by
// the nearest pixel; the padding after each line is left untouched.
bool write_back(const FramebufferInfo& info, const uint32_t* pixels, uint32_t width, uint32_t height,
                uint8_t* vram, size_t vram_size);

}  // namespace zarn::pvr
