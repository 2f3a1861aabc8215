/*
 * Keeps the registered port as plain file-level state: the descriptor and the icon bytes are
 * borrowed, the version text is copied, and title_line() joins them for display.
 */
#include "framework/port_descriptor.h"

namespace kelvara {

namespace {

// Constant-initialised, so a port may register before this file's own
// initialisers have run.
const PortDescriptor* port = nullptr;
const uint8_t* icon_data = nullptr;
size_t icon_size = 0;

// Built on first use, so a static initialiser in another file can store a version whatever order
// the files' initialisers run in.
std::string& version_text() {
    static std::string v;
    return v;
}

}  // namespace

void set_port(const PortDescriptor& descriptor) {
    port = &descriptor;
}

void set_port_version(const char* version) {
    version_text() = version ? version : "";
}

void set_window_icon(const uint8_t* png, size_t size) {
    icon_data = png;
    icon_size = size;
}

const PortDescriptor* registered_port() {
    return port;
}

const std::string& port_version() {
    return version_text();
}

bool window_icon(const uint8_t** data, size_t* size) {
    if (!icon_data || icon_size == 0) return false;
    *data = icon_data;
    *size = icon_size;
    return true;
}

std::string title_line() {
    std::string line = "kelvara 0.1.0";
    if (port && port->title) {
        line += "  \xC2\xB7  ";  // U+00B7 MIDDLE DOT in UTF-8
        line += port->title;
        if (!version_text().empty()) line += " " + version_text();
    }
    return line;
}

// The version text and the icon stay, but title_line() leaves the version out while no port is
// registered.
void clear_port() {
    port = nullptr;
}

}  // namespace kelvara
