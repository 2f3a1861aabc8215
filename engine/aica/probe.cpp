/*
 * Turns a setting string into an open trace file with a window of sample numbers, then writes
 * formatted text to it. The register comparison sends its output through the same line formatter
 * and keeps a private copy of the register bytes from one call to the next.
 */
#include "engine/aica/probe.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zarn::aica {

std::unique_ptr<Probe> Probe::open(const std::string& setting) {
    unsigned long long first = 0, count = 0;
    // Room for the 259 characters the conversion may store and its terminator.
    char name[260] = {};
    // "100,50" converts two fields and so takes DEFAULT_FILE; a file name ends at its first white
    // space.
    const int fields = std::sscanf(setting.c_str(), "%llu,%llu,%259s", &first, &count, name);
    if (fields < 2) return nullptr;
    auto probe = std::make_unique<Probe>();
    probe->first = first;
    probe->count = count;
    probe->path = fields >= 3 ? name : DEFAULT_FILE;
    if (!probe->file.create(probe->path)) return nullptr;
    return probe;
}

void Probe::line(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so a 600-character line is cut
    // to its first 511 characters.
    if (n > 0)
        file.write(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

void Probe::compare_registers(const uint8_t* regs) {
    if (have_copy) {
        for (uint32_t i = 0; i < CHANNEL_BYTES; ++i) {
            if (regs[i] != previous[i]) {
                // A channel's registers span 128 bytes: i = 0x185 prints as ch03 +05.
                line("    changed ch%02u +%02X: %02X -> %02X\n", i >> 7, i & 0x7F, previous[i], regs[i]);
            }
        }
    }
    std::memcpy(previous, regs, CHANNEL_BYTES);
    have_copy = true;
}

}  // namespace zarn::aica
