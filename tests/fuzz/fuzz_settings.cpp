// libFuzzer harness for the settings file. Whatever the file holds, writing
// what was read and reading it again gives the same values, so a second write
// is the first one byte for byte; and a value the store accepts from the menus
// (the input's first two lines as key and value) comes back from the file as
// it was set.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/settings.h"
#include "scratch_folder.h"

namespace {

// Every "key = value" line of a written file after its comment header.
void check_lines(const kelvara::Settings& store, std::string_view text) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) std::abort();  // every line ends
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!line.empty() && line.front() == '#') continue;
        const size_t equals = line.find(" = ");
        if (equals == std::string_view::npos) std::abort();
        if (store.get(line.substr(0, equals), "\n") != line.substr(equals + 3)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::write_scratch_file("settings.ini", data, size);
    kelvara::Settings store;
    store.load(path);
    if (store.dirty() || store.path() != path) std::abort();
    if (!store.save()) std::abort();
    const std::string first = fuzz::read_scratch_file(path);
    check_lines(store, first);

    kelvara::Settings again;
    again.load(path);
    if (!again.save() || fuzz::read_scratch_file(path) != first) std::abort();

    // The menus' way in: what set() accepts, the file keeps.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t key_end = std::min(text.find('\n'), text.size());
    const std::string_view key = text.substr(0, key_end);
    const std::string_view rest = text.substr(std::min(key_end + 1, text.size()));
    const std::string_view value = rest.substr(0, std::min(rest.find('\n'), rest.size()));
    if (again.set(key, value)) {
        if (!again.save()) std::abort();
        kelvara::Settings reread;
        reread.load(path);
        if (reread.get(key, "\n") != value) std::abort();
    }
    again.get_int(key, 0);
    again.get_bool(key, false);
    return 0;
}
