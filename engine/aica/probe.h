// The sound chip's probe trace: a text file of register writes, register
// changes, voice outputs and mixed samples over a window of sample numbers,
// set up by ZARN_AICA_PROBE ("FIRST,COUNT[,FILE]").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/host/platform/text_file.h"

namespace zarn::aica {

class Probe {
public:
    static constexpr const char* DEFAULT_FILE = "aica_probe.txt";
    static constexpr uint32_t CHANNEL_BYTES = 0x2000;

    // The probe a setting asks for: null when it names fewer than two numbers
    // or its file cannot be created.
    static std::unique_ptr<Probe> open(const std::string& setting);

    bool in_window(uint64_t n) const { return n >= first && n - first < count; }
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The changed-register lines against the copy of the previous sample in
    // the window (none at the first), then a new copy.
    void compare_registers(const uint8_t* regs);

    uint64_t first = 0;
    uint64_t count = 0;
    std::string path;

private:
    host::platform::TextFile file;
    bool have_copy = false;
    uint8_t previous[CHANNEL_BYTES] = {};
};

// The probe of one mixer, set up at its first use.
struct ProbeState {
    bool checked = false;
    std::unique_ptr<Probe> probe;
};

}  // namespace zarn::aica
