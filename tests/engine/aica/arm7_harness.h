// Running the ARM7 test programs: the bare build on our core in User mode
// behind a bus that carries its output port, the Linux-user build under
// qemu-arm, and the two record streams compared with the first difference
// shown at its instruction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/aica/arm7.h"
#include "engine/aica/test_bus.h"
#include "guest/arm7/guest_io.h"
#include "support/shell.h"

namespace zarn::test {

inline std::vector<uint8_t> read_binary(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The entry address of a 32-bit ELF file; 0 when it cannot be read.
inline uint32_t elf_entry(const std::string& path) {
    const std::vector<uint8_t> header = read_binary(path);
    if (header.size() < 28 || std::memcmp(header.data(),
                                          "\x7F"
                                          "ELF",
                                          4) != 0)
        return 0;
    uint32_t entry;
    std::memcpy(&entry, &header[24], 4);
    return entry;
}

// The test bus with the programs' output port (arm7/guest_io.h).
class GuestBus : public TestBus {
public:
    std::string output;
    bool exited = false;
    uint32_t exit_code = 0;

    void arm_write(uint32_t offset, uint32_t value, int size) override {
        switch (offset) {
            case GUEST_PORT_OFFSET + GUEST_PORT_BUFFER:
                buffer_ = value;
                return;
            case GUEST_PORT_OFFSET + GUEST_PORT_WRITE:
                for (uint32_t i = 0; i < value; ++i)
                    output.push_back(static_cast<char>(ram[(buffer_ + i) & 0x1FFFFF]));
                return;
            case GUEST_PORT_OFFSET + GUEST_PORT_EXIT:
                exited = true;
                exit_code = value;
                return;
            default:
                TestBus::arm_write(offset, value, size);
        }
    }

private:
    uint32_t buffer_ = 0;
};

struct GuestRun {
    bool loaded = false;
    bool exited = false;
    uint32_t exit_code = 0;
    std::string output;
    uint64_t instructions = 0;
    uint64_t exceptions = 0;  // SWIs, undefined instructions and FIQs: none expected
    uint32_t pc = 0;
};

// Puts the core into User mode with every flag and mask clear, as a user
// process starts.
inline void enter_user_mode(aica::Arm7& core) {
    core.set_running(true);
    core.switch_mode(aica::Arm7::MODE_USER, false);
}

// Loads <base>-bare.bin at address and runs it from its entry until it exits.
inline GuestRun run_bare(const std::string& base, uint32_t address, uint64_t instruction_limit = 50'000'000) {
    GuestRun run;
    const std::vector<uint8_t> image = read_binary(base + "-bare.bin");
    const uint32_t entry = elf_entry(base + "-bare.elf");
    if (image.empty() || entry == 0 || address + image.size() > (2u << 20)) return run;
    run.loaded = true;
    auto bus = std::make_unique<GuestBus>();
    bus->load(address, image);
    auto core = std::make_unique<aica::Arm7>(bus.get());
    enter_user_mode(*core);
    core->pc = entry;
    while (!bus->exited && core->running && core->instructions < instruction_limit) core->run(512);
    run.exited = bus->exited;
    run.exit_code = bus->exit_code;
    run.output = std::move(bus->output);
    run.instructions = core->instructions;
    run.exceptions = core->swi_count + core->undefined_count + core->fiq_count;
    run.pc = core->pc;
    return run;
}

// The Linux-user build under qemu-arm; status gets its exit status.
inline std::string run_qemu(const std::string& base, int* status) {
    return run(quote(QEMU_ARM) + " -cpu sa1100 " + quote(base + "-linux.elf"), status);
}

// "" when both record streams are the same; otherwise where they first
// differ, with the instructions before that check from the ELF.
inline std::string compare_records(const std::string& expected, const std::string& actual,
                                   const std::string& elf) {
    const auto word = [](const std::string& s, size_t i) {
        uint32_t w = 0;
        if (i * 4 + 4 <= s.size()) std::memcpy(&w, s.data() + i * 4, 4);
        return w;
    };
    if (expected.size() % 4 != 0 || actual.size() % 4 != 0) return "a record stream is not whole words";
    const size_t expected_words = expected.size() / 4;
    size_t at = 0;
    for (size_t record = 0; at < expected_words; ++record) {
        const uint32_t id = word(expected, at);
        const uint32_t count = word(expected, at + 1);
        for (size_t i = 0; i < count + 2; ++i) {
            if (word(expected, at + i) == word(actual, at + i) && at + i < actual.size() / 4) continue;
            char line[200];
            std::string what;
            if (i < 2) {
                what = i == 0 ? "the record id" : "the record length";
            } else if (count == RECORD_REGISTER_WORDS) {
                what = i - 2 < 15 ? "r" + std::to_string(i - 2) : std::string("the cpsr");
            } else {
                what = "memory word " + std::to_string(i - 2);
            }
            std::snprintf(line, sizeof line,
                          "record %zu (check at 0x%08x): %s is 0x%08x, qemu-arm has 0x%08x\n", record, id,
                          what.c_str(), word(actual, at + i), word(expected, at + i));
            std::string report = line;
            if (count == RECORD_REGISTER_WORDS) {
                report += "  qemu-arm:";
                for (size_t r = 0; r < count; ++r) {
                    std::snprintf(line, sizeof line, " %08x", word(expected, at + 2 + r));
                    report += line;
                }
                report += "\n  our core:";
                for (size_t r = 0; r < count; ++r) {
                    std::snprintf(line, sizeof line, " %08x", word(actual, at + 2 + r));
                    report += line;
                }
                report += "\n";
            }
            std::snprintf(line, sizeof line, " --start-address=0x%x --stop-address=0x%x ",
                          id >= 40 ? id - 40 : 0, id + 4);
            int status = 0;
            report += run(quote(ARM_OBJDUMP) + " -d" + line + quote(elf) + " | grep '^ '", &status);
            return report;
        }
        at += count + 2;
    }
    if (actual.size() != expected.size())
        return "our core wrote " + std::to_string(actual.size()) + " bytes, qemu-arm " +
               std::to_string(expected.size());
    return "";
}

}  // namespace zarn::test
