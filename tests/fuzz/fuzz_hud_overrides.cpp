// libFuzzer harness for the HUD overrides file. Whatever the file holds,
// reading ends with the lines before a malformed one and a one-line message;
// what was read writes out to a file that reads back whole, and writing that
// again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/hud/overrides.h"
#include "scratch_folder.h"

using kelvara::hud::Override;

namespace {

// The overrides' text as the file writer gives it.
std::string written(const std::vector<Override>& overrides, const std::string& path) {
    std::string error;
    if (!kelvara::hud::save_hud_overrides(overrides, path, &error)) std::abort();
    return fuzz::read_scratch_file(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::write_scratch_file("hud_overrides.ini", data, size);
    std::vector<Override> read;
    std::string error;
    if (kelvara::hud::load_hud_overrides(read, path, &error)) {
        if (!error.empty()) std::abort();
    } else if (error.rfind(path + ":", 0) != 0 || error.find('\n') != std::string::npos) {
        std::abort();
    }
    for (const Override& o : read) {
        if (static_cast<uint8_t>(o.anchor) > static_cast<uint8_t>(kelvara::hud::Anchor::stretch))
            std::abort();
    }

    const std::string first = written(read, path);
    std::vector<Override> reread;
    if (!kelvara::hud::load_hud_overrides(reread, path, &error) || reread.size() != read.size()) std::abort();
    if (written(reread, path) != first) std::abort();
    return 0;
}
