// Where the controller bindings file lives by default: one file per user,
// shared by every title.
#pragma once

#include <string>

namespace zarn::render::vk {

// The per-user preference folder (created when missing; it ends in a path
// separator) followed by "bindings.txt"; empty when the host gives no such
// folder, which means there is no bindings file.
std::string bindings_path();

}  // namespace zarn::render::vk
