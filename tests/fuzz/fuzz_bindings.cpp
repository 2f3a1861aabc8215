// libFuzzer harness for the bindings file reader. Whatever the text, reading
// never fails as a whole, and what it read writes out to a file that reads back
// to the same record without a single complaint.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/render/vk/bindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarn::render::vk;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const Bindings read = parse_bindings(text, &error);
    if (read.deadzone < 0 || read.deadzone > 90) std::abort();
    if (read.mouse_sensitivity < 1 || read.mouse_sensitivity > 100) std::abort();
    if (!error.empty() && error.back() != '\n') std::abort();
    const std::string written = format_bindings(read);
    std::string again;
    if (!(parse_bindings(written, &again) == read) || !again.empty()) std::abort();
    if (format_bindings(parse_bindings(written, nullptr)) != written) std::abort();
    Binding binding;
    if (parse_binding(text, binding) && binding_text(binding) != text) std::abort();
    return 0;
}
