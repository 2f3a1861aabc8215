// One presented frame of the live window: the window polled, the targets
// rebuilt at a new scale or aspect, the binding screen run, the picture
// chosen (the last render, or a framebuffer the game wrote itself), the
// in-between frame and then the frame presented with the frame-rate line,
// the binding screen and the overlays over it, and the function keys and
// scripted frames handled.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "driver/live/live.h"
#include "engine/host/extension.h"
#include "engine/host/platform/clock.h"
#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"
#include "engine/render/vk/osd.h"

using zarn::host::platform::now_ns;

namespace {

// Turns cycle counts into guest time: 100'000'000 cycles are half a guest second.
constexpr double GUEST_CYCLES_PER_SECOND = 200'000'000.0;
// The shortest span the speed meter averages over; until it has passed, the figures on screen stay
// as they were.
constexpr double METER_SECONDS = 0.5;
// The frame after an in-between frame waits this long after the frame
// before it: half of a 59.94 Hz frame.
constexpr uint64_t IN_BETWEEN_NS = 8'342'000;
// A smaller change of aspect is ignored, which spares a wait for the device and a new target: from
// 1.333, a request for 1.336 does nothing and one for 1.340 rebuilds.
constexpr float ASPECT_STEP = 0.005f;
// A framebuffer of at most this many lines is one field of the display: a
// television shows each of its lines twice, filling its 4:3 screen.
constexpr uint32_t FIELD_LINES = 240;

// Begins a render pass that clears the swapchain image to opaque black, with
// viewport and scissor covering the whole image.
void begin_window_pass(zarn::render::vk::Window& window, VkCommandBuffer cb, uint32_t image) {
    // Vulkan matches clear values to attachments by index, so the colour has to stay first and the
    // depth second.
    VkClearValue clear[2]{};
    clear[0].color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    clear[1].depthStencil = {0.0f, 0};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = window.render_pass;
    begin.framebuffer = window.framebuffers[image];
    begin.renderArea = {{0, 0}, window.extent};
    begin.clearValueCount = 2;
    begin.pClearValues = clear;
    vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{
        0.0f, 0.0f, static_cast<float>(window.extent.width), static_cast<float>(window.extent.height),
        0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, window.extent};
    vkCmdSetViewport(cb, 0, 1, &viewport);
    vkCmdSetScissor(cb, 0, 1, &scissor);
}

// Sleeps in whole milliseconds until the steady clock reaches deadline.
void sleep_until(uint64_t deadline) {
    // The clock is read again after each sleep, as a sleep may end early. Rounding up keeps the
    // loop from spinning on zero sleeps: with 0.3 ms left it sleeps 1 ms. A deadline already past
    // returns at once.
    for (uint64_t now = now_ns(); now < deadline; now = now_ns()) {
        zarn::host::platform::sleep_ms(static_cast<uint32_t>((deadline - now + 999'999) / 1'000'000));
    }
}

}  // namespace

void draw_fps(double fps, double speed, uint32_t* pixels, uint32_t width, uint32_t height) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f FPS  %.2fX", fps, speed);
    // The division is in whole numbers, so the text grows in steps: 640 wide gives 2, 1280 gives
    // 4, 1920 gives 6, and anything narrower than 640 is held at 2.
    const int scale = std::max(2, static_cast<int>(2 * (width / 640)));
    zarn::render::vk::OsdStyle style;
    style.color = 0xFFFFFFFF;
    style.background = 0xC0000000;
    style.scale = scale;
    zarn::render::vk::osd_draw_text(pixels, width, static_cast<int>(width), static_cast<int>(height),
                                    4 * scale, 4 * scale, text, style);
}

// False only when the poll says the window is closed, which PaceFrame::present_or_stop turns into
// StopRun. True does not promise that a picture went out. The order matters: rebuild_targets marks
// a new target stale before choose_frame decides whether to show it.
bool Live::present(uint64_t frame, uint64_t cycles) {
    guest_frame = frame;
    if (!poll_once()) return false;
    rebuild_targets();
    update_meter(cycles);
    // Quitting by Escape comes back only once the key is up, so that a press still held does not
    // close the window as well.
    if (await_escape_release && !window.ui_key_held(UI_ESCAPE)) {
        await_escape_release = false;
        if (overlays.empty()) window.escape_quits = true;
    }
    run_binding_screen();
    choose_frame();
    // Until choose_frame has found a first picture there is nothing to present, and the run simply
    // goes on.
    if (!have_frame) return true;

    // Asked once, so that the input, the in-between frame and present_frame all go by the same
    // answer for this frame.
    const bool overlay = overlay_active();
    window.input_suspended = overlay;
    // The in-between frame shows the bare blend. With the frame-rate line, the binding screen or
    // an overlay up, every second picture would lack it and it would flicker.
    if (interpolate && blend_ready && showing_render && !target.readback && !show_fps &&
        !binding_screen.visible && !overlay) {
        present_in_between();
    }
    if (!present_frame(overlay)) return true;
    handle_frame_keys();
    return true;
}

// Uses up the answer that poll_pads left, once. Further presents before the next pad read, as in
// the binding screen's and the pause's loops, poll for themselves, so the window still reacts
// while the guest is held.
bool Live::poll_once() {
    if (poll_pending) {
        poll_pending = false;
        return last_poll_running;
    }
    // A present from inside the poll (an event handler's) does not poll again.
    poll_pending = true;
    last_poll_running = window.poll();
    poll_pending = false;
    return last_poll_running;
}

// Takes up a requested aspect or scale; zero in either means no request. Runs before the frame is
// begun, so no command buffer being recorded refers to the images it destroys.
void Live::rebuild_targets() {
    const bool aspect_changed =
        requested_aspect > 0.0f && std::fabs(requested_aspect - aspect) >= ASPECT_STEP;
    const bool scale_changed = requested_scale != 0 && requested_scale != scale;
    if (!aspect_changed && !scale_changed) return;
    if (aspect_changed) aspect = requested_aspect;
    if (scale_changed) scale = requested_scale;
    const uint32_t width = target_width(scale, aspect);
    const uint32_t height = target_height(scale);
    // The new scale and aspect are kept even when they come to the same size in pixels; the target
    // then stays as it is.
    if (width == target.width && height == target.height) return;

    zarn::render::vk::Context& context = window.context;
    // Frames in flight may still read the old images, and Vulkan forbids destroying an image in
    // use.
    vkDeviceWaitIdle(context.device);
    target_valid = false;
    // The new image views may reuse the handles of the old ones: no descriptor
    // set of the presenter may pass for one that shows them.
    for (zarn::render::vk::Presenter::Frame& f : presenter.frames) f.view_in_set = VK_NULL_HANDLE;
    target.destroy();
    const bool built = target.create(context, width, height);
    if (built) {
        renderer.render_pass = target.render_pass;
    } else {
        std::fprintf(stderr, "window: cannot rebuild the render target: %s\n", target.error.c_str());
        // Nothing is drawn into a target that is not whole.
        target.destroy();
    }
    // The blend target has to match the new size. Clearing blend_ready stops present from showing
    // an in-between frame until a new blend is made. If only this target fails, it is destroyed
    // and the main one stays in use.
    if (interpolate) {
        blend_target.destroy();
        if (built && !blend_target.create(context, width, height)) blend_target.destroy();
        have_previous_list = false;
        blend_ready = false;
    }
    // Keeps choose_frame from showing the new target, which holds no picture yet; until the flag
    // is cleared it reads the guest's framebuffer instead.
    target_stale = true;
    std::printf("window: render target now %ux%u (aspect %.3f)\n", width, height,
                static_cast<double>(aspect));
}

// Measures against a baseline, with meter_ns at 0 meaning none yet. With 30 frames and 100'000'000
// cycles in 0.5 s, it gives 60 FPS and a speed of 1.00. In-between frames are not in the count, as
// they do not advance presented.
void Live::update_meter(uint64_t cycles) {
    const int64_t now = static_cast<int64_t>(now_ns());
    const double guest_seconds = static_cast<double>(cycles) / GUEST_CYCLES_PER_SECOND;
    if (meter_ns == 0) {
        meter_ns = now;
        meter_presented = presented;
        meter_guest_seconds = guest_seconds;
        return;
    }
    const double dt = static_cast<double>(now - meter_ns) / 1e9;
    if (dt < METER_SECONDS) return;
    fps = static_cast<double>(presented - meter_presented) / dt;
    speed = (guest_seconds - meter_guest_seconds) / dt;
    meter_ns = now;
    meter_presented = presented;
    meter_guest_seconds = guest_seconds;
}

void Live::run_binding_screen() {
    zarn::render::vk::BindingScreen& screen = binding_screen;
    if (window.ui_key_pressed(UI_F1) && overlays.empty()) {
        if (screen.visible) {
            save_bindings();
        } else {
            open_binding_screen();
        }
        // Ends here so that other keys from the same poll do not act on a screen just opened or
        // closed.
        return;
    }
    if (!screen.visible) return;
    zarn::render::vk::Binding captured;
    bool cancelled = false;
    // A finished capture comes before the keys, so that the key just bound does not also move the
    // selection or close the screen.
    if (window.poll_capture(captured, cancelled)) {
        screen.apply_capture(captured, cancelled);
    } else if (window.ui_key_pressed(UI_ESCAPE)) {
        screen.cancel();
        // Cancelling can leave the screen open, so the bindings are saved only if it really
        // closed.
        if (!screen.visible) save_bindings();
        return;
    } else {
        if (window.ui_key_pressed(UI_UP)) screen.move(-1);
        if (window.ui_key_pressed(UI_DOWN)) screen.move(1);
        const int devices = static_cast<int>(window.device_names.size());
        if (window.ui_key_pressed(UI_LEFT)) screen.change(-1, devices);
        if (window.ui_key_pressed(UI_RIGHT)) screen.change(1, devices);
        if (window.ui_key_pressed(UI_RETURN) || window.ui_key_pressed(UI_Z)) {
            if (screen.activate() == zarn::render::vk::BindingScreen::CLOSE) {
                save_bindings();
                return;
            }
            // The capture only starts here; its result is picked up by poll_capture in a later
            // frame.
            if (screen.capturing) window.begin_capture();
        }
    }
    // An edit reaches the window at once, while the screen is still open.
    if (screen.dirty) {
        screen.dirty = false;
        bindings_dirty = true;
        window.apply_bindings(screen.edit);
    }
}

// Matches the address the display scans out against those of the renders. A match whose memory the
// game has not rewritten shows the render target; otherwise the picture is read from video memory.
// If the display is off or the read fails, the last shown frame's description and have_frame stay.
void Live::choose_frame() {
    zarn::pvr::FramebufferInfo info;
    const bool on = zarn::pvr::display_fb_info(pvr->regs, info) && info.enabled;
    bool rendered = false;
    if (on) {
        for (size_t i = 0; i < target_addresses.size(); ++i) {
            if (target_addresses[i] != info.address) continue;
            // The game has written over this render, so its address is forgotten and later frames
            // read the memory too. Addresses and sizes are parallel lists and must lose the same
            // index.
            if (target_rewritten(i)) {
                target_addresses.erase(target_addresses.begin() + static_cast<ptrdiff_t>(i));
                target_sizes.erase(target_sizes.begin() + static_cast<ptrdiff_t>(i));
            } else {
                rendered = target_valid && !target_stale;
            }
            break;
        }
    }
    if (rendered) {
        showing_render = true;
        shown = info;
        // The target's own size, not the guest's, since frame_pixels hands out the target's
        // pixels.
        shown.width = target.width;
        shown.height = target.height;
        have_frame = true;
        return;
    }
    showing_render = false;
    if (on && zarn::pvr::read_framebuffer(info, memory->vram.get(), zarn::mem::VRAM_SIZE, vram_pixels)) {
        shown = info;
        if (shown.height <= FIELD_LINES) double_lines(vram_pixels, shown.width, shown.height);
        have_frame = true;
        ++vram_frames;
    }
}

// Doubles the lines in place and updates the caller's height: lines a, b, c become a, a, b, b, c,
// c.
void double_lines(std::vector<uint32_t>& pixels, uint32_t width, uint32_t& height) {
    const size_t w = width;
    // Must come before a line pointer is taken, as growing the vector may move its storage.
    pixels.resize(w * height * 2);
    // From the bottom up, so that no line is overwritten before it is copied.
    for (size_t y = height; y-- > 0;) {
        const uint32_t* line = pixels.data() + y * w;
        std::copy(line, line + w, pixels.data() + (2 * y + 1) * w);
        if (y != 0) std::copy(line, line + w, pixels.data() + 2 * y * w);
    }
    height *= 2;
}

bool Live::overlay_active() const {
    for (zarn::host::Extension* extension : overlays) {
        if (extension->overlay_active()) return true;
    }
    return false;
}

void Live::present_in_between() {
    // Cleared before anything can fail, so a blend is shown at most once.
    blend_ready = false;
    uint32_t image = 0;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    // No swapchain is rebuilt here: present_frame follows directly and does so if it fails as
    // well.
    if (!window.begin_frame(image, cb)) return;
    begin_window_pass(window, cb, image);
    presenter.draw_view(cb, blend_target.colour.view, blend_target.width, blend_target.height, window.extent);
    vkCmdEndRenderPass(cb);
    if (!window.end_frame(image)) window.recreate_swapchain();
    ++blends_presented;
    // last_present_ns is still the time of the last full frame, since in-between frames do not set
    // it.
    if (throttled) sleep_until(static_cast<uint64_t>(last_present_ns) + IN_BETWEEN_NS);
}

// The first frames a device draws and presents carry one-off costs (the
// presentation's first images touched, a software device's shaders compiled
// for the state they meet): paid here, before the guest's clock runs, rather
// than in the game's first frames.
void Live::warm_up_presenter() {
    const uint32_t width = target_width(1, 0.0f), height = target_height(1);
    const std::vector<uint32_t> black(size_t{width} * height, 0xFF000000u);
    // One round for each frame in flight, through both the upload and the draw. presented is left
    // alone, so scripted frame numbers do not count these.
    for (uint32_t i = 0; i < zarn::render::vk::Window::frames_in_flight; ++i) {
        uint32_t image = 0;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        if (!window.begin_frame(image, cb)) {
            window.recreate_swapchain();
            return;
        }
        presenter.upload(cb, black.data(), width, height, {});
        begin_window_pass(window, cb, image);
        presenter.draw(cb, window.extent);
        vkCmdEndRenderPass(cb);
        if (!window.end_frame(image)) {
            window.recreate_swapchain();
            return;
        }
    }
    vkDeviceWaitIdle(window.context.device);
}

// Gives the pixels of the chosen frame and their number, in pixels rather than bytes. An invalid
// target gives null and 0. The pointer is borrowed and lasts only until the target or vram_pixels
// changes.
const uint32_t* Live::frame_pixels(size_t& available) {
    available = 0;
    if (showing_render) {
        const uint8_t* bytes = target_valid ? target.pixels() : nullptr;
        if (bytes) available = size_t{target.width} * target.height;
        return reinterpret_cast<const uint32_t*>(bytes);
    }
    available = vram_pixels.size();
    return vram_pixels.data();
}

// False when no swapchain image could be begun: the swapchain is rebuilt, the frame is not counted
// and its keys are not handled. A failure at the end of the frame still counts it.
bool Live::present_frame(bool overlay) {
    uint32_t image = 0;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (!window.begin_frame(image, cb)) {
        window.recreate_swapchain();
        return false;
    }
    const VkExtent2D extent = window.extent;

    const uint32_t* overlay_image = nullptr;
    if (overlay) {
        bool pending = false;
        for (zarn::host::Extension* extension : overlays) {
            if (!extension->overlay_active()) continue;
            // Every active overlay is asked, so that each can report pending changes, but only the
            // first image returned is shown.
            const uint32_t* answer = extension->window_overlay(extent.width, extent.height, &pending);
            if (!overlay_image) overlay_image = answer;
        }
        // An unchanged overlay is drawn again from its earlier upload; only new content or a new
        // window size costs another.
        if (pending || extent.width != overlay_width || extent.height != overlay_height) {
            overlay_width = extent.width;
            overlay_height = extent.height;
            overlay_upload = true;
        }
    }
    const bool software_overlay = overlay && !overlay_image;

    // The target can be drawn straight from the GPU when nothing has to be painted into its
    // pixels. An overlay with its own image does not prevent this, being a second draw on top.
    const bool direct = showing_render && !target.readback && !show_fps && !binding_screen.visible &&
                        !software_overlay && target_valid;
    if (!direct) {
        size_t available = 0;
        const uint32_t* pixels = frame_pixels(available);
        const uint32_t width = shown.width;
        const uint32_t height = shown.height;
        // The frame shown may be larger than what its pixels hold (the display
        // went off after a frame of another size): never read past them.
        const bool whole = pixels && available >= size_t{width} * height;
        if (whole && software_overlay) {
            // Painted on a copy, because the source may be shown again and must not keep the
            // marks. The binding screen is drawn last, over the overlays.
            composite.assign(pixels, pixels + size_t{width} * height);
            if (show_fps) draw_fps(fps, speed, composite.data(), width, height);
            for (zarn::host::Extension* extension : overlays) {
                if (extension->overlay_active())
                    extension->draw_overlay(composite.data(), width, height, extent.width, extent.height);
            }
            if (binding_screen.visible)
                binding_screen.draw(composite.data(), width, static_cast<int>(width),
                                    static_cast<int>(height), window.device_names);
            presenter.upload(cb, composite.data(), width, height, {});
        } else if (whole) {
            if (show_fps || binding_screen.visible) {
                presenter.upload(cb, pixels, width, height, [this](uint32_t* staged, uint32_t w, uint32_t h) {
                    draw_osd(staged, w, h);
                });
            } else {
                presenter.upload(cb, pixels, width, height, {});
            }
        }
    }
    // All uploads are recorded before the pass begins, since Vulkan allows no copy commands inside
    // a render pass.
    if (overlay_image && overlay_upload) {
        overlay_presenter.upload(cb, overlay_image, extent.width, extent.height, {});
        overlay_upload = false;
    }

    begin_window_pass(window, cb, image);
    if (direct) {
        presenter.draw_view(cb, target.colour.view, target.width, target.height, extent);
    } else {
        presenter.draw(cb, extent);
    }
    if (overlay_image) overlay_presenter.draw(cb, extent);
    vkCmdEndRenderPass(cb);
    // A screenshot of what was presented reads this frame's image back.
    if (screenshot_presented && shot_due()) window.keep_presented();
    if (!window.end_frame(image)) {
        window.recreate_swapchain();
    } else if (report_ready && !ready_reported && window.takes_input()) {
        ready_reported = true;
        std::printf("window: ready for input\n");
        // Output to a pipe is buffered, so without the flush a waiting program would not see the
        // line in time.
        std::fflush(stdout);
    }
    last_present_ns = static_cast<int64_t>(now_ns());
    ++presented;
    return true;
}

void Live::draw_osd(uint32_t* pixels, uint32_t width, uint32_t height) {
    if (show_fps) draw_fps(fps, speed, pixels, width, height);
    if (binding_screen.visible)
        binding_screen.draw(pixels, width, static_cast<int>(width), static_cast<int>(height),
                            window.device_names);
}

// Asked before presented advances, so it looks one ahead: with 119 presented it checks for 120,
// the number handle_frame_keys then sees. Its conditions must match the ones there, or a shot
// would be written without its image kept.
bool Live::shot_due() const {
    const uint64_t next = presented + 1;
    return window.ui_key_pressed(UI_F12) || window.ui_key_pressed(UI_F11) ||
           screenshot_frames.count(next) != 0 || (capture_frame != 0 && capture_frame == next);
}

void Live::handle_frame_keys() {
    if (window.ui_key_pressed(UI_F10)) {
        show_fps = !show_fps;
        // Restarts the measurement, so that the next figures cover only time after the switch.
        meter_ns = 0;
    }
    if (window.ui_key_pressed(UI_F12)) write_screenshot();
    if (window.ui_key_pressed(UI_F11)) write_capture();
    if (screenshot_frames.count(presented) != 0) write_screenshot();
    if (capture_frame != 0 && capture_frame == presented) write_capture();
}
