// The live window's set-up and its renders: the window, the targets, the
// renderer and the presenters; then for every start-render the display list
// parsed, edited, invalidated against what the guest rewrote, optionally
// interpolated, drawn and written back.
#include "driver/live/live.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "driver/live/dirty_runs.h"
#include "engine/host/extension.h"
#include "engine/host/platform/clock.h"
#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"
#include "engine/pvr/fog.h"
#include "engine/render/vk/bindings_path.h"
#include "engine/switches.h"

using zarn::host::platform::now_ns;
using zarn::mem::VRAM_SIZE;

RenderProfile render_profile;

namespace {

constexpr float FOUR_THIRDS = 4.0f / 3.0f;
constexpr uint32_t CONSOLE_WIDTH = 640;
constexpr uint32_t CONSOLE_HEIGHT = 480;

// Registers the renders read.
constexpr uint32_t PVR_PAL_RAM_CTRL = 0x108;  // bits 0-1: the palette's format
constexpr uint32_t PVR_PALETTE_RAM = 0x1000;  // 1024 words
constexpr uint32_t FPU_PARAM_CFG_AUTOSORT = 1u << 21;
constexpr uint32_t ISP_FEED_CFG_PRESORT = 1u << 0;

double ms_since(uint64_t start) {
    return static_cast<double>(now_ns() - start) / 1e6;
}

// The bytes a framebuffer covers, its line padding included.
uint32_t framebuffer_bytes(const zarn::pvr::FramebufferInfo& info) {
    const uint32_t pixel = info.format == zarn::pvr::FB_RGB888     ? 3
                           : info.format == zarn::pvr::FB_ARGB8888 ? 4
                                                                   : 2;
    return pixel * info.height * (info.width + info.padding);
}

}  // namespace

uint32_t target_width(uint32_t scale, float aspect) {
    const float widen = aspect > 0.0f ? aspect / FOUR_THIRDS : 1.0f;
    const float width = static_cast<float>(scale * CONSOLE_WIDTH) * widen + 0.5f;
    // An aspect asked for from outside may be huge: the widest answer then
    // is a target no device makes, which creating it reports.
    return width < 4294967296.0f ? static_cast<uint32_t>(width) : UINT32_MAX;
}

uint32_t target_height(uint32_t scale) {
    return scale * CONSOLE_HEIGHT;
}

int window_width(float aspect) {
    const float width = (aspect > 0.0f ? aspect : FOUR_THIRDS) * static_cast<float>(WINDOW_HEIGHT);
    // As for the target: a huge aspect (infinity too) asks for the widest
    // window there is, and the target too wide for any device then says so.
    return width < 2147483648.0f ? static_cast<int>(width) : INT_MAX;
}

Live::Live(zarn::mem::ConsoleMemory& console_memory, zarn::pvr::Core& core)
    : memory(&console_memory), pvr(&core) {
    overlay_presenter.blend = 1;
}

bool Live::create(uint32_t render_scale, bool validation, const std::string& title, float render_aspect,
                  bool fullscreen) {
    scale = render_scale;
    aspect = requested_aspect = render_aspect;
    const uint32_t width = target_width(scale, aspect);
    const uint32_t height = target_height(scale);

    if (!window.open(title.c_str(), window_width(aspect), WINDOW_HEIGHT, validation)) {
        error = window.error;
        return false;
    }
    if (fullscreen) window.set_fullscreen(true);
    zarn::render::vk::Context& context = window.context;
    if (!target.create(context, width, height)) {
        error = target.error;
        return false;
    }
    if (interpolate && interpolate_auto) {
        const float rate = window.refresh_rate();
        interpolate = rate > 61.0f;
        std::printf("interpolation: display %.0f Hz, %s\n", static_cast<double>(rate),
                    interpolate ? "on" : "off (60 Hz or unknown)");
    }
    if (interpolate) {
        // Shown in place by the presenter, and read back only for a screenshot.
        blend_target.readback = false;
        if (!blend_target.create(context, width, height)) {
            error = blend_target.error;
            return false;
        }
        // The in-between target skips the renders that are camera cuts, so its
        // last frame may still be in flight when a texture goes.
        renderer.texture_cache.wait_for_frames = [this](uint64_t frame) {
            target.wait_for_texture_frames(frame);
            blend_target.wait_for_texture_frames(frame);
        };
    }
    if (!renderer.init(context, target.render_pass)) {
        error = renderer.error;
        return false;
    }
    for (zarn::host::Extension* extension : zarn::host::extensions()) {
        const zarn::host::PictureFit fit = extension->picture_fit();
        if (fit.mode && fit.aspect) {
            presenter.fit_mode = fit.mode;
            presenter.fit_aspect = fit.aspect;
            break;
        }
    }
    presenter.frames_in_flight = zarn::render::vk::Window::frames_in_flight;
    if (!presenter.create(context, window.render_pass)) {
        error = presenter.error;
        return false;
    }
    overlay_presenter.frames_in_flight = zarn::render::vk::Window::frames_in_flight;
    if (!overlay_presenter.create(context, window.render_pass)) {
        error = overlay_presenter.error;
        return false;
    }

    const std::string cache_file = zarn::render::vk::pipeline_cache_file(zarn::render::vk::bindings_path());
    if (!cache_file.empty()) {
        const uint64_t start = now_ns();
        renderer.load_pipeline_cache(cache_file);
        if (renderer.prepared > 0)
            std::printf("pipelines: %u prepared in %.1f ms\n", renderer.prepared, ms_since(start));
    }
    const uint32_t* regs = pvr->regs;
    renderer.set_vram(memory->vram.get(), VRAM_SIZE, &regs[PVR_PALETTE_RAM / 4],
                      regs[PVR_PAL_RAM_CTRL / 4] & 3);

    warm_up_presenter();

    std::printf("window: %s, drawing at %ux%u\n", context.device_name.c_str(), width, height);
    std::printf("window: presenting through %s\n", zarn::render::vk::presenter_name(window).c_str());
    return true;
}

void Live::render(const std::vector<uint32_t>& words) {
    if (&words != &last_words) last_words = words;
    list.reset();
    list.parse(last_words.data(), last_words.size());
    const uint32_t* regs = pvr->regs;
    if (list.add_background(regs, memory->vram.get(), VRAM_SIZE)) ++backgrounds;
    for (zarn::host::Extension* extension : zarn::host::extensions()) extension->on_render(list);

    params.alpha_ref = static_cast<float>(regs[zarn::pvr::PVR_PT_ALPHA_REF / 4] & 0xFF) / 255.0f;
    params.shadow_scale = static_cast<float>(regs[zarn::pvr::PVR_FPU_SHAD_SCALE / 4] & 0xFF) / 256.0f;
    zarn::pvr::read_fog_params(regs, params.fog);
    params.autosort = (regs[zarn::pvr::PVR_FPU_PARAM_CFG / 4] & FPU_PARAM_CFG_AUTOSORT) != 0 ||
                      (regs[zarn::pvr::PVR_ISP_FEED_CFG / 4] & ISP_FEED_CFG_PRESORT) == 0;

    zarn::render::vk::TextureCache& cache = renderer.texture_cache;
    cache.begin_frame();
    invalidate_dirty_pages();
    if (cache.update_palette(&regs[PVR_PALETTE_RAM / 4], regs[PVR_PAL_RAM_CTRL / 4] & 3)) ++palette_changes;
    if (interpolate) draw_in_between();

    target_stale = false;
    if (!target.render(renderer, list, params)) {
        if (!render_error_reported) {
            render_error_reported = true;
            std::fprintf(stderr, "render: %s\n", target.error.c_str());
        }
        return;
    }
    target_valid = true;

    zarn::pvr::FramebufferInfo display;
    if (!zarn::pvr::display_fb_info(regs, display)) {
        display.width = CONSOLE_WIDTH;
        display.height = CONSOLE_HEIGHT;
    }
    zarn::pvr::FramebufferInfo info;
    if (zarn::pvr::target_fb_info(regs, display.width, display.height, info)) note_target(info);
    ++renders_drawn;
}

void Live::invalidate_dirty_pages() {
    zarn::mem::ConsoleMemory& mem = *memory;
    if (!mem.vram_dirty_any) return;
    mem.vram_dirty_any = false;
    const bool keep_textures = zarn::switches::no_vram_invalidate();
    for_each_dirty_run(mem.vram_dirty, [&](uint32_t begin, uint32_t end) {
        if (!keep_textures) textures_dropped += renderer.texture_cache.invalidate(begin, end, false);
        // A framebuffer the guest writes into is no longer the render's.
        for (size_t i = target_addresses.size(); i-- > 0;) {
            const zarn::mem::VramRange held =
                zarn::mem::vram32_store_range(target_addresses[i], target_sizes[i]);
            if (held.begin < end && begin < held.end) {
                target_addresses.erase(target_addresses.begin() + static_cast<ptrdiff_t>(i));
                target_sizes.erase(target_sizes.begin() + static_cast<ptrdiff_t>(i));
            }
        }
    });
    std::memset(mem.vram_dirty, 0, sizeof mem.vram_dirty);
}

bool Live::target_rewritten(size_t i) const {
    // Only pages wholly inside the framebuffer's part of the store count:
    // what shares a page with its first or last line is someone else's. (The
    // other bank's words lie between its own in every page.)
    const uint32_t page = 1u << zarn::mem::VRAM_PAGE_SHIFT;
    const zarn::mem::VramRange held = zarn::mem::vram32_store_range(target_addresses[i], target_sizes[i]);
    const uint64_t begin = (uint64_t{held.begin} + page - 1) / page;
    const uint64_t end = std::min<uint64_t>(held.end / page, zarn::mem::VRAM_PAGES);
    for (uint64_t p = begin; p < end; ++p) {
        if (memory->vram_dirty[p >> 6] >> (p & 63) & 1) return true;
    }
    return false;
}

void Live::draw_in_between() {
    blend_ready = false;
    if (have_previous_list) {
        zarn::pvr::BlendStats stats{};
        const uint64_t start = now_ns();
        const bool blended =
            zarn::pvr::interpolate_lists(previous_list, list, blend_params, blend_scratch, blend_list, stats);
        blend_ms += ms_since(start);
        strips_not_blended += stats.rejected;
        vertices_considered += stats.current_vertices;
        vertices_paired += stats.paired_vertices;
        if (!blended) {
            ++camera_cuts;
        } else if (blend_target.render(renderer, blend_list, params)) {
            blend_ready = true;
            ++blends_drawn;
        }
    }
    zarn::pvr::copy_lists(list, previous_list);
    have_previous_list = true;
}

void Live::note_target(const zarn::pvr::FramebufferInfo& info) {
    last_target_address = info.address;
    const uint32_t bytes = framebuffer_bytes(info);
    const auto at = std::find(target_addresses.begin(), target_addresses.end(), info.address);
    if (at != target_addresses.end()) {
        target_sizes[static_cast<size_t>(at - target_addresses.begin())] = bytes;
    } else if (target_addresses.size() < TARGET_ADDRESSES) {
        target_addresses.push_back(info.address);
        target_sizes.push_back(bytes);
    }
    if (!framebuffer_writeback) return;
    const uint8_t* pixels = target.pixels();
    if (pixels && zarn::pvr::write_back(info, reinterpret_cast<const uint32_t*>(pixels), target.width,
                                        target.height, memory->vram.get(), VRAM_SIZE)) {
        ++written_back;
        // Textures read from the frame just written must be made again, and
        // never from a pack or into a dump.
        if (!zarn::switches::no_writeback_invalidate()) {
            const zarn::mem::VramRange written = zarn::mem::vram32_store_range(info.address, bytes);
            renderer.texture_cache.invalidate(written.begin, written.end, true);
        }
    }
}

void live_render(Live& live, const std::vector<uint32_t>& words) {
    const uint64_t start = now_ns();
    live.render(words);
    render_profile.calls += 1;
    render_profile.ns += now_ns() - start;
}
