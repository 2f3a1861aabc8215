// Opens .gdi, .cue and .chd disc images.
#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <string>

#include "engine/gdrom/disc.h"

namespace zarn::gdrom {

// Null on failure, with an English message in `error` (left alone on success).
std::unique_ptr<Disc> open_disc(const std::filesystem::path& path, std::string& error);

// The sheet readers behind open_disc, over a sheet's text. Track file names are
// taken relative to `folder`; `disc_path` becomes the disc's path.
std::unique_ptr<Disc> read_gdi_sheet(std::istream& sheet, const std::filesystem::path& folder,
                                     const std::string& disc_path, std::string& error);
std::unique_ptr<Disc> read_cue_sheet(std::istream& sheet, const std::filesystem::path& folder,
                                     const std::string& disc_path, std::string& error);

}  // namespace zarn::gdrom
