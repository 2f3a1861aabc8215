/*
 * Gives the optional extension hooks their neutral answers, so a caller can run through the whole
 * registry without asking which hooks an extension overrides.
 */
#include "engine/host/extension.h"

namespace zarn::host {

void Extension::prepare_arguments(std::vector<std::string>&) {}
int Extension::parse_option(int, int, char**) {
    return 0;
}
void Extension::print_usage(std::FILE*) {}
void Extension::on_start(System&) {}
void Extension::on_frame(System&) {}
void Extension::on_render(pvr::DisplayList&) {}
void Extension::on_stop(System&, const char*) {}
bool Extension::wants_overlay() {
    return false;
}
bool Extension::handle_event(const SDL_Event*) {
    return false;
}
bool Extension::overlay_active() {
    return false;
}
bool Extension::paused() {
    return false;
}
void Extension::tick_paused() {}
const uint32_t* Extension::window_overlay(unsigned, unsigned, bool*) {
    return nullptr;
}
void Extension::draw_overlay(uint32_t*, unsigned, unsigned, unsigned, unsigned) {}

bool Extension::holds_run() {
    return false;
}

PictureFit Extension::picture_fit() {
    return {};
}

// A function-local static is built on the first call, so an extension registering from another
// file's static initialiser finds a live vector whatever the initialisation order.
std::vector<Extension*>& extensions() {
    static std::vector<Extension*> registry;
    return registry;
}

}  // namespace zarn::host
