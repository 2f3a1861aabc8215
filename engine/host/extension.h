// Extensions: objects that bring what is particular to one port (launcher,
// menus, HUD passes, game hooks) into the generic run. Each registers itself
// from a static initialiser; the driver and the live window call them all, in
// the order they registered, at fixed points of a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

union SDL_Event;

namespace zarn {
class System;
}
namespace zarn::pvr {
struct DisplayList;
}

namespace zarn::host {

// How the game picture is fitted in the window, read by the window's
// presenter at every draw on the game thread: mode 0 fits inside the window
// (bars), 1 fills it (cropping), anything else stretches; aspect is the
// picture aspect to fit with, the picture's own when not above 0. Null for
// an extension that does not set the fit.
struct PictureFit {
    const uint8_t* mode = nullptr;
    const float* aspect = nullptr;
};

// No data members; the operations keep this slot order. Every operation but
// name has a default that does nothing (or answers no), so an extension
// overrides only what it takes part in.
class Extension {
public:
    virtual ~Extension() = default;
    // Lives as long as the extension.
    virtual const char* name() = 0;
    // The whole argument list, program name first, before the driver parses it.
    virtual void prepare_arguments(std::vector<std::string>& arguments);
    // The number of arguments consumed from argv[index] on; 0 or less when the
    // argument is not this extension's.
    virtual int parse_option(int index, int argc, char** argv);
    // Follows the driver's usage text on the same stream.
    virtual void print_usage(std::FILE* stream);
    virtual void on_start(System& system);
    virtual void on_frame(System& system);
    // The parsed display list of one render, before it is drawn; may be edited.
    virtual void on_render(pvr::DisplayList& list);
    virtual void on_stop(System& system, const char* reason);
    virtual bool wants_overlay();
    // True consumes the window event.
    virtual bool handle_event(const SDL_Event* event);
    virtual bool overlay_active();
    // True holds the guest.
    virtual bool paused();
    virtual void tick_paused();
    // An image of exactly width x height pixels when one is ready, else null;
    // *pending is set while an image is still being prepared.
    virtual const uint32_t* window_overlay(unsigned width, unsigned height, bool* pending);
    virtual void draw_overlay(uint32_t* pixels, unsigned width, unsigned height, unsigned window_width,
                              unsigned window_height);
    // True while the extension has scripted work under way that the run's
    // frame limit must not cut short; the limit then waits for it.
    virtual bool holds_run();
    // Where the presenter reads the fit; the values live as long as the
    // extension. The first extension with both set decides.
    virtual PictureFit picture_fit();
};

// The process-wide registry: non-owning, in registration order. Filled by
// static initialisers and read-only from the start of main on.
std::vector<Extension*>& extensions();

}  // namespace zarn::host
