// Where the controller bindings file lives by default: one file per user,
// shared by every title.
#pragma once

#include <string>

#include "engine/render/vk/bindings.h"

namespace zarn::render::vk {

// The per-user preference folder (created when missing; it ends in a path
// separator) followed by "bindings.txt"; empty when the host gives no such
// folder, which means there is no bindings file.
std::string bindings_path();

// The text of the bindings file at path; false when it cannot be read. A
// file too large to be a bindings file counts as one that cannot be read,
// and standard error says so, with its size.
bool read_bindings_text(const std::string& path, std::string& text);

// Replaces the file's whole contents with format_bindings of the record, or
// leaves them as they were: the text goes to a temporary file first, so a
// full disk or a crash during the write cannot leave the file half written.
// A link is followed to the file it names; a file the process could not
// write in place is not replaced.
bool write_bindings_file(const std::string& path, const Bindings& bindings);

}  // namespace zarn::render::vk
