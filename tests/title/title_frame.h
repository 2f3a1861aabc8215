// One render of the test title as the live window would draw it: the title
// run headless with a display-list capture and its video memory and
// registers, the words parsed with the background plane added, and the frame
// parameters taken from the registers. The title-frame test and the
// renderer's benchmark share it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pvr/core.h"
#include "engine/pvr/display_list.h"
#include "engine/pvr/fog.h"
#include "engine/render/vk/renderer.h"
#include "support/files.h"
#include "support/shell.h"
#include "title_scene.h"

namespace zarn::test {

// PAL_RAM_CTRL: the palette RAM's format in bits 0-1; the palette RAM itself.
constexpr uint32_t PVR_PAL_RAM_CTRL = 0x108;
constexpr uint32_t PVR_PALETTE_RAM = 0x1000;

struct TitleFrame {
    std::vector<uint32_t> words;  // the render's parameter words
    std::vector<uint8_t> vram;    // video memory as it was for the render
    std::vector<uint32_t> regs;   // the PowerVR registers, likewise
    pvr::DisplayList list;        // with the background plane as its first opaque strip
    render::vk::FrameParams params;
    int scene_frame = -1;  // the title's own frame count that the lists show

    const uint32_t* palette_ram() const { return &regs[PVR_PALETTE_RAM / 4]; }
    uint32_t palette_format() const { return regs[PVR_PAL_RAM_CTRL / 4] & 3; }
};

// The frame parameters as the live window takes them from the registers.
inline render::vk::FrameParams frame_params_from(const uint32_t* regs) {
    render::vk::FrameParams p;
    p.alpha_ref = static_cast<float>(regs[pvr::PVR_PT_ALPHA_REF / 4] & 0xFF) / 255.0f;
    p.shadow_scale = static_cast<float>(regs[pvr::PVR_FPU_SHAD_SCALE / 4] & 0xFF) / 256.0f;
    p.autosort = (regs[pvr::PVR_FPU_PARAM_CFG / 4] & 1u << 21) || !(regs[pvr::PVR_ISP_FEED_CFG / 4] & 1);
    pvr::read_fog_params(regs, p.fog);
    return p;
}

inline std::vector<uint32_t> read_words(const std::string& path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    std::vector<uint32_t> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

// Runs the title (its executable and configuration) in `folder` up to the
// first render at or after guest frame `at_frame` and reads that render back.
// False with the run's output in `error` when the capture is not there.
inline bool capture_title_frame(const std::string& title, const std::string& config,
                                const std::string& folder, uint32_t at_frame, TitleFrame& out,
                                std::string& error) {
    const std::string capture = folder + "/frame";
    const std::string command = quote(title) + " --config " + quote(config) + " --max-frames " +
                                std::to_string(at_frame + 10) + " --dump-ta " + quote(capture) +
                                " --dump-ta-at-frame " + std::to_string(at_frame) + " --dump-vram " +
                                quote(folder + "/vram") + " 2>&1";
    int status = 0;
    error = run(command, &status);
    if (status != 0) return false;
    try {
        out.words = read_words(capture);
        out.vram = read_bytes(capture + ".vram");
        out.regs = read_words(capture + ".vram.regs");
    } catch (const std::exception& e) {
        error += e.what();
        return false;
    }
    if (out.regs.size() != 2048 || out.vram.size() != (8u << 20)) {
        error += "the capture's video memory or registers are short";
        return false;
    }
    error.clear();
    out.list.reset();
    out.list.parse(out.words.data(), out.words.size());
    out.scene_frame = title_frame_of(out.list);
    out.list.add_background(out.regs.data(), out.vram.data(), out.vram.size());
    out.params = frame_params_from(out.regs.data());
    return true;
}

// The title's render at guest frame 60 (after its title card), captured once
// per process in a temporary folder of its own: null with the run's output in
// `error` when there is none or it shows no frame of the title's scene.
inline const TitleFrame* shared_title_frame(const std::string& title, const std::string& title_dir,
                                            std::string& error) {
    static TempDir dir("title-frame-shared");
    static TitleFrame frame;
    static std::string capture_error;
    static const bool captured = capture_title_frame(title, title_dir + "/test-title.toml",
                                                     dir.path().string(), 60, frame, capture_error);
    error = capture_error;
    if (captured && frame.scene_frame < 0) error = "the capture shows no frame of the title's scene";
    return captured && frame.scene_frame >= 0 ? &frame : nullptr;
}

}  // namespace zarn::test
