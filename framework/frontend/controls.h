// What the controls editor shows and stores beside the menu: its rows in the
// order a person reads a controller, the button-glyph font's picture of a
// bound input, and the bindings file read and written whole.
#pragma once

#include <string>

#include "engine/render/vk/bindings.h"
#include "engine/render/vk/bindings_path.h"

namespace kelvara::frontend {

using zarn::render::vk::Binding;
using zarn::render::vk::Bindings;

struct ControlRow {
    int control;  // index into the binding tables
    const char* label;
};
// The editor's fifteen rows, stick first.
extern const ControlRow CONTROL_ROWS[zarn::render::vk::CONTROL_COUNT];

// The row label of a control index; empty for an index outside 0-14.
const char* control_row_label(int control);
// The glyph (UTF-8) of the button-glyph font that pictures the binding;
// empty when there is none (mouse buttons, and keys such as Ctrl or F13).
std::string binding_glyph(const Binding& binding);

// One entry of the tables: device 0 the keyboard's, 1 the gamepads';
// slot 0 the first table, 1 the second. control must be 0-14.
Binding& binding_slot(Bindings& bindings, int device, int slot, int control);

// The defaults overlaid with the file's valid lines; the defaults alone when
// the file cannot be read. Bad lines are dropped without a word.
Bindings read_bindings_file(const std::string& path);

}  // namespace kelvara::frontend
