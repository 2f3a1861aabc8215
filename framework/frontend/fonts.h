// The user interface's font faces, read from frontend/fonts beside the
// executable: Inter in three weights and the button-glyph font.
#pragma once

#include <string>

namespace kelvara::frontend {

// Loads the four faces in order through the library's file interface. At
// the first that fails, error is "cannot load font " and its path and the
// answer is false; the faces before it stay loaded.
bool load_fonts(const std::wstring& exe_dir, std::string& error);

}  // namespace kelvara::frontend
