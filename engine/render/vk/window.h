// The live window's host window: an SDL window made for Vulkan with its
// surface, the Vulkan context, the swapchain with two frames in flight (or
// the DXGI flip-model presenter in the swapchain's place), the queue that
// carries SDL events from the main thread to the polling thread, and the
// input state read from the bindings.
#pragma once

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>
#include <SDL3/SDL_video.h>
#include <vulkan/vulkan.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/host/aim_input.h"
#include "engine/render/vk/bindings.h"
#include "engine/render/vk/buffers.h"
#include "engine/render/vk/composition_timing.h"
#include "engine/render/vk/context.h"

namespace zarn::render::vk {

class DxgiPresenter;

// Copies of the strings that SDL events point at (text input and editing,
// dropped files and texts, clipboard types). SDL frees its own copies at its
// next poll, so an event kept past that must point here instead.
class EventStrings {
public:
    // Points the event's strings at copies kept here, until clear.
    void own(SDL_Event& event);
    void clear();
    bool empty() const { return texts_.empty() && lists_.empty(); }
    // Without allocating: std::swap would move-construct the deques, and a
    // moved-from deque allocates a fresh map.
    void swap(EventStrings& other) noexcept {
        texts_.swap(other.texts_);
        lists_.swap(other.lists_);
    }

private:
    const char* keep(const char* text);
    const char** keep(const char* const* list, int32_t count);
    // Deques: adding an entry moves none of the others.
    std::deque<std::string> texts_;
    std::deque<std::vector<const char*>> lists_;
};

// A binding resolved to SDL's codes (window input).
struct ResolvedBinding {
    BindingKind kind = BindingKind::none;  // none when the binding did not resolve
    int32_t code = 0;                      // scancode, mouse button, gamepad button or gamepad axis
    int32_t sign = 1;                      // the half of an axis; 1 for other kinds
};

class Window {
public:
    // The main thread appends; the polling thread takes everything at once.
    struct EventQueue {
        std::mutex mutex;
        std::vector<SDL_Event> events;  // in arrival order
        EventStrings strings;           // what `events` point at

        // Hands every queued event, with the strings they point at, to the
        // caller (what the caller held before is dropped) and leaves the
        // queue empty.
        void take(std::vector<SDL_Event>& out, EventStrings& out_strings);
    };

    static constexpr uint32_t frames_in_flight = 2;
    // Render-finished semaphores, chosen by image index modulo their number.
    static constexpr uint32_t render_finished_count = 8;
    static constexpr int ui_key_count = 16;
    static constexpr int port_count = 4;

    std::function<bool(const SDL_Event*)> event_listener;  // offered each polled event first
    // --- window input ---
    float rumble_strength = 1.0f;  // 0-1, applied to every rumble request
    // --- end of window input ---
    SDL_Window* window = nullptr;
    Context context;
    VkSurfaceKHR surface = VK_NULL_HANDLE;

    // One generation of the swapchain, rebuilt together.
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;  // null while presenting through DXGI or without area
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkExtent2D extent{0, 0};
    std::vector<VkImage> images;  // the swapchain's, or the DXGI presenter's two
    std::vector<VkImageView> image_views;
    std::vector<VkFramebuffer> framebuffers;
    VkRenderPass render_pass = VK_NULL_HANDLE;
    Image depth;  // shared by every framebuffer
    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    // Frames in flight, from open to release. Frame f owns command_buffers[f],
    // fences[f] and image_available[f].
    VkCommandPool command_pool = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> command_buffers;
    std::vector<VkFence> fences;
    std::vector<VkSemaphore> image_available;
    std::vector<VkSemaphore> render_finished;
    uint32_t frame = 0;      // the frame in flight being recorded
    uint32_t presented = 0;  // the image of the last end_frame

    // --- window input ---
    std::array<bool, ui_key_count> ui_held{};
    std::array<bool, ui_key_count> ui_pressed{};
    bool running = true;  // false once the user asked to quit
    uint64_t polls = 0;   // polls so far, the latest included
    // --- end of window input ---
    bool threaded = false;  // another thread pumps the SDL events; set by the run driver
    std::shared_ptr<EventQueue> event_queue;
    bool fullscreen = false;  // full screen, or a switch to it posted
    std::string error;        // why open or the swapchain last failed
    // --- window input ---
    Bindings bindings;
    ResolvedBinding resolved[4][CONTROL_COUNT]{};  // keyboard, keyboard2, gamepad, gamepad2
    bool held[port_count][CONTROL_COUNT]{};
    float values[port_count][CONTROL_COUNT]{};
    float ramp[port_count][CONTROL_COUNT]{};
    uint64_t last_poll_ns = 0;
    std::vector<SDL_Gamepad*> gamepads;  // the index is the port
    std::vector<std::string> device_names;
    bool capturing = false;
    bool capture_ready = false;
    bool capture_cancelled = false;
    bool escape_quits = true;
    bool back_is_f1 = true;
    bool input_suspended = false;
    uint32_t mouse_buttons = 0;
    float mouse_motion_x = 0;
    float mouse_motion_y = 0;
    float mouse_stick_x = 0;
    float mouse_stick_y = 0;
    float aim_motion_x = 0;
    float aim_motion_y = 0;
    float aim_stick_x = 0;
    float aim_stick_y = 0;
    bool relative_mode = false;
    bool mouse_aim_engaged = true;
    bool mouse_steers_stick = true;
    bool mouse_aim_active = false;
    // --- end of window input ---
    int present_mode = 0;  // set before open: 0 vsync, 1 mailbox, 2 immediate
    int present_path = 0;  // read by open: default (0), Vulkan swapchain (1) or DXGI (2)
    std::unique_ptr<DxgiPresenter> dxgi;
    // --- window input ---
    Binding captured;  // what the last capture took
    // --- end of window input ---

    // A copy of a presented image, recorded by end_frame into the frame's own
    // command buffer when keep_presented asked for one (a presented image may
    // not be touched once it is queued for presentation).
    HostBuffer kept;
    bool keep_wanted = false;
    uint64_t kept_frame = 0;  // the frame whose image `kept` holds; 0 for none
    uint32_t kept_slot = 0;   // its frame in flight
    VkExtent2D kept_extent{0, 0};
    VkFormat kept_format = VK_FORMAT_UNDEFINED;
    // Frames submitted so far, the frame each fence last carried, and the last
    // frame known finished: a fence is only waited on while it still carries
    // an unfinished frame.
    uint64_t frames_submitted = 0;
    uint64_t fence_frame[frames_in_flight]{};
    uint64_t frames_finished = 0;
    // The longest wait for a frame in flight before the run ends with a
    // "swapchain: " fault.
    uint64_t frame_timeout_ns = 5'000'000'000;
    // The queue submission of end_frame; tests put a failing one here.
    PFN_vkQueueSubmit queue_submit = vkQueueSubmit;

    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Creates SDL's window, the Vulkan context and surface, the frame objects
    // and the swapchain. On false `error` holds the reason; what was made
    // stays until the destructor.
    bool open(const char* title, int width, int height, bool validation);
    // Main thread only: waits up to timeout_ms for SDL events and moves them
    // into the event queue, locking it only when there are some.
    void pump(int timeout_ms);
    // From another thread than the main one while threaded, the switch is
    // posted to the main thread and `fullscreen` takes the new value at once.
    void set_fullscreen(bool on);
    // Refresh rate (Hz) of the window's display; 0 if SDL doesn't know.
    float refresh_rate() const;
    // The window is shown, not minimised, and has the keyboard focus: keys
    // typed now reach it.
    bool takes_input() const;
    // Everything open made; run by the destructor.
    void release();

    // The swapchain and its frames.
    // Builds the presentable images and what depends on them at the window's
    // size; true with nothing built while the window has no area.
    bool create_swapchain();
    void destroy_swapchain();
    bool recreate_swapchain();
    // An image to draw into and its frame's command buffer, already
    // recording; false when no image is available this frame (the
    // caller then recreates the swapchain and skips the frame). A frame in
    // flight that does not finish within frame_timeout_ns ends the run with a
    // std::runtime_error whose message begins "swapchain: ".
    bool begin_frame(uint32_t& image, VkCommandBuffer& command_buffer);
    // Ends, submits and presents; false if presenting failed or the swapchain
    // needs rebuilding.
    bool end_frame(uint32_t image);
    // Asks the frame being recorded to keep a copy of the image it presents.
    void keep_presented();
    // The image the last frame asked to keep, once that frame is done, as
    // packed 8-bit RGB rows from the top; false when no frame kept one.
    bool read_presented(std::vector<uint8_t>& rgb, uint32_t& width, uint32_t& height);
    // The steps of create_swapchain.
    VkPresentModeKHR choose_present_mode();
    bool create_vulkan_swapchain(uint32_t& image_count);
    bool create_framebuffers(uint32_t image_count);

    // --- window input, on the thread that polls ---
    // Reopens every gamepad SDL lists, in its order: the order of the ports.
    void open_gamepads();
    // Keeps the bindings and resolves their names to SDL's codes; names SDL
    // does not know drive nothing.
    void apply_bindings(const Bindings& bindings);
    // Handles the pending events and reads the keyboard, mouse and gamepads
    // into the user-interface keys, the ports and the aim input; false once
    // the user asked to quit.
    bool poll();
    // The next key, mouse button (1-5), gamepad button or clear gamepad axis
    // motion is captured for the binding screen instead of being handled.
    void begin_capture();
    // Stops a running capture; a result waiting to be taken stays.
    void cancel_capture();
    // True once with the result of a capture that has ended.
    bool poll_capture(Binding& binding, bool& cancelled);
    // Mouse motion since the last call and the aim stick; zero while an
    // overlay has the input or a capture runs.
    host::AimInput take_aim_input();
    // A control of a port (0-3), held or as an analog value 0-1; released for
    // any other port or control and while an overlay has the input.
    bool button(unsigned port, unsigned control) const;
    float axis(unsigned port, unsigned control) const;
    // The user-interface keys 0-15 (false for others), overlay or not.
    bool ui_key_held(unsigned key) const;
    bool ui_key_pressed(unsigned key) const;
    // Both motors of the port's gamepad at strength x rumble_strength (0-1);
    // strength 0 stops them. Nothing for a port without a gamepad.
    void rumble(unsigned port, float strength, unsigned duration_ms);
    // --- end of window input ---

    // Sets one of the window's on/off states that SDL changes only on its
    // main thread (full screen, relative mouse mode): posted there when
    // threaded and called elsewhere, with `flag` taking `on` at once;
    // otherwise called here, with `flag` following only on success.
    void set_window_state(bool (*set)(SDL_Window*, bool), bool on, bool& flag);

private:
    // With ZARN_INPUT_TRACE: one line for each key and mouse button whose
    // state this poll changed, and one when it stays down a second poll.
    void trace_input(const bool* keys, int key_count);
    // Polls in a row that saw each key and mouse button down, counted to 2.
    std::array<uint8_t, SDL_SCANCODE_COUNT> traced_keys_{};
    std::array<uint8_t, 5> traced_buttons_{};

    bool create_frame_objects();
    // Waits for frame slot `slot`'s fence while it carries an unfinished frame.
    void wait_frame(uint32_t slot);
    bool record_kept_copy(VkCommandBuffer command_buffer, uint32_t image);
    bool frame_not_submitted(VkResult result);
    // The window's drawable size, negative sides taken as 0.
    VkExtent2D size_in_pixels() const;
    // The steps of poll.
    // True when the event ended the running capture.
    bool capture_event(const SDL_Event& event);
    // Whether the gamepad's button was down when the capture began and has
    // not come up since; `release` marks it up.
    bool capture_held_pad(SDL_JoystickID id, unsigned button, bool release);
    void handle_event(const SDL_Event& event);
    void read_ui_keys(const bool* keys);
    void read_mouse_aim(float dt);
    void read_aim_stick(float deadzone);
    void read_ports(const bool* keys, int key_count, float dt, float deadzone);
    // Zeroes the mouse stick, the aim motion and this poll's mouse motion.
    void zero_mouse_input();
    // What the events of this poll pressed, before they are handled.
    void note_presses(const SDL_Event& event);
    // A gamepad button went down in this poll, on that gamepad or on any.
    bool pad_tapped(SDL_JoystickID id, int button) const;
    bool pad_tapped_anywhere(int button) const;
    // A key that drives port A's controls now.
    bool control_key_down(const bool* keys, int code, bool alt_held, int m_code) const;
    // The events of the last poll and the strings they point at.
    std::vector<SDL_Event> polled_;
    EventStrings polled_strings_;
    // Keys and buttons whose down event came in this poll: they count as
    // held in it even when they were let go again before it, so that a tap
    // quicker than the polls still reaches the game once.
    std::bitset<SDL_SCANCODE_COUNT> key_taps_;
    uint32_t mouse_taps_ = 0;
    struct PadTap {
        SDL_JoystickID id = 0;
        uint32_t buttons = 0;  // bit n: gamepad button n
    };
    std::array<PadTap, 8> pad_taps_{};
    size_t pad_tap_count_ = 0;
    // A user-interface key held in the last poll only by such a tap: a new
    // down event is then a new press.
    std::array<bool, ui_key_count> ui_tapped_{};
    // Keys that went down with an Alt key held (the window's own Alt+Enter and
    // Alt+M): they drive no control until their up event is handled. The
    // events, not the keyboard state, decide: on the threaded path the state
    // is read after the window thread may have pumped newer events, so a
    // plain Return typed just after Alt+Return would otherwise look held
    // while the combination's events are handled, and be swallowed with it.
    std::bitset<SDL_SCANCODE_COUNT> alt_keys_;
    // The taps of this poll that may drive controls: key_taps_ without the
    // Alt combinations (the interface still sees those as keys).
    std::bitset<SDL_SCANCODE_COUNT> control_taps_;
    // Keys and gamepad buttons down when the running capture began. The
    // press that began it may have been read from the state before its own
    // down event came (on the threaded path the window thread updates the
    // state first): a down event of one of these is no choice until its up
    // event has come.
    std::bitset<SDL_SCANCODE_COUNT> capture_held_keys_;
    std::array<PadTap, 8> capture_held_pads_{};
    size_t capture_held_pad_count_ = 0;
};

// "Vulkan swapchain", or the DXGI presenter's name when it presents.
std::string presenter_name(const Window& window);

// The presented pixels (4 bytes each) in `format` as 8-bit R, G, B. False for
// a format other than the 8-bit RGBA and BGRA ones, UNORM or SRGB.
bool presented_rgb(VkFormat format, const uint8_t* pixels, uint32_t width, uint32_t height,
                   std::vector<uint8_t>& rgb);

}  // namespace zarn::render::vk
