// The console's boot ROM at a high level: the machine state it leaves behind
// when it starts a game and the system calls the game reaches through its
// vectors. Every system call is a host function posing as a translated
// function at a fixed guest address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "engine/hle/gdrom.h"
#include "engine/memory.h"
#include "engine/sh4/context.h"

namespace zarn {
class System;
}
namespace zarn::gdrom {
class Disc;
}

namespace zarn::hle {

// Guest addresses of the system-call entries and of their vectors.
constexpr uint32_t SYSCALL_SYSINFO = 0x8C001000;
constexpr uint32_t SYSCALL_FONT = 0x8C001002;
constexpr uint32_t SYSCALL_FLASHROM = 0x8C001004;
constexpr uint32_t SYSCALL_GDROM = 0x8C001006;
constexpr uint32_t SYSCALL_MISC = 0x8C001008;
constexpr uint32_t SYSCALL_GDROM2 = 0x8C00100A;
constexpr uint32_t VECTOR_SYSINFO = 0x8C0000B0;
constexpr uint32_t VECTOR_FONT = 0x8C0000B4;
constexpr uint32_t VECTOR_FLASHROM = 0x8C0000B8;
constexpr uint32_t VECTOR_GDROM = 0x8C0000BC;
constexpr uint32_t VECTOR_GDROM2 = 0x8C0000C0;
constexpr uint32_t VECTOR_MISC = 0x8C0000E0;

constexpr uint32_t SYSINFO_BLOCK = 0x8C000068;  // 24 bytes
constexpr uint32_t SYSINFO_BLOCK_SIZE = 24;
constexpr uint32_t BOOT_SECTORS = 0x8C008000;  // 16 sectors of 2048 bytes
constexpr uint32_t BOOT_SECTOR_COUNT = 16;
constexpr uint32_t FONT_ADDRESS = 0xA0100020;  // in the boot ROM area
constexpr uint32_t BOOT_FILL_SIZE = 0x10000;   // RAM from 0x8C000000 that boot fills with 0xFF

constexpr std::string_view FACTORY_TEXT = "00000Console    ";

class Bios {
public:
    explicit Bios(System& system);
    ~Bios();
    Bios(const Bios&) = delete;
    Bios& operator=(const Bios&) = delete;

    // Makes this Bios current, registers the system-call entries once per
    // process, factory-formats a flash that is not the console's (keeping
    // the reason in flash_formatted), writes the vectors and resets the drive.
    void install();
    // The state the boot ROM leaves when it starts the game at entry.
    void boot(uint32_t entry);

    void sysinfo(sh4::Context& ctx, Memory& mem);
    void font(sh4::Context& ctx);
    void flashrom(sh4::Context& ctx, Memory& mem);
    void misc(sh4::Context& ctx);
    void gdrom(sh4::Context& ctx, Memory& mem);

    void queue_command(sh4::Context& ctx, Memory& mem);
    void process_command(Memory& mem);
    void start_read();
    // One firing of "gdrom-hle".
    void transfer_step();
    void trace_gdrom(uint32_t function, uint32_t r4, uint32_t r5, uint32_t r0, Memory& mem);

    // Counts one call under name; the counter is created at its first count.
    void count(std::string_view name);

    std::map<std::string, uint64_t, std::less<>> counters;
    // Sectors the drive went through, those whose read failed included.
    uint64_t sectors_read = 0;
    uint8_t region[3] = {1, 1, 0};
    // Why the last install formatted the flash; empty when it kept the image.
    std::string flash_formatted;
    GdromState gdrom_state;
    System* system;
    uint8_t* flash;
    gdrom::Disc* disc = nullptr;
    uint32_t event = 0xFFFFFFFF;

private:
    void catch_up(const sh4::Context& ctx);
    bool write_observed() const;
    void fail_read(uint32_t error, uint32_t done);
};

// The Bios whose system calls the registered entries run; null at start.
extern Bios* current_bios;

void syscall_sysinfo(sh4::Context& ctx, Memory& mem);
void syscall_font(sh4::Context& ctx, Memory& mem);
void syscall_flashrom(sh4::Context& ctx, Memory& mem);
void syscall_gdrom(sh4::Context& ctx, Memory& mem);
void syscall_misc(sh4::Context& ctx, Memory& mem);

}  // namespace zarn::hle
