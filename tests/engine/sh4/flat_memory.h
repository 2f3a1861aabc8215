// A guest memory for tests: 16 MiB of main RAM in area 3 (any mirror), a
// store-queue buffer, and a log of every access that reaches the interface,
// so a test sees which accesses left the inline paths.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/memory.h"

namespace zarn::test {

class FlatMemory : public Memory {
public:
    // Reads and flushes log value 0, so an expected entry for a read states the access, not the
    // data it returned. The defaulted comparison lets a test check a whole log as one vector.
    struct Access {
        char op;  // 'r', 'w', 'q' (sq_write) or 'f' (sq_flush)
        uint32_t addr;
        uint32_t size;
        uint64_t value;
        bool operator==(const Access&) const = default;
    };

    // fast_ram and store_queue point into this object's own ram and sq, so resizing ram would
    // leave fast_ram dangling. A test turns an inline path off by clearing these fields after
    // construction.
    FlatMemory() : ram(RAM_SIZE, 0) {
        fast_ram = ram.data();
        fast_write = 1;
        store_queue = sq;
    }

    uint8_t read8(uint32_t addr) override { return static_cast<uint8_t>(read(addr, 1)); }
    uint16_t read16(uint32_t addr) override { return static_cast<uint16_t>(read(addr, 2)); }
    uint32_t read32(uint32_t addr) override { return static_cast<uint32_t>(read(addr, 4)); }
    uint64_t read64(uint32_t addr) override { return read(addr, 8); }
    void write8(uint32_t addr, uint8_t value) override { write(addr, value, 1); }
    void write16(uint32_t addr, uint16_t value) override { write(addr, value, 2); }
    void write32(uint32_t addr, uint32_t value) override { write(addr, value, 4); }
    void write64(uint32_t addr, uint64_t value) override { write(addr, value, 8); }
    // Only the log sees this call: sq keeps its old bytes.
    void sq_write(uint32_t addr, uint32_t value) override { log.push_back({'q', addr, 4, value}); }
    void sq_flush(uint32_t addr) override { log.push_back({'f', addr, 0, 0}); }

    // Little-endian word of RAM without going through the interface.
    uint32_t peek32(uint32_t addr) const {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; ++i) v |= uint32_t{ram[(addr + i) & (RAM_SIZE - 1)]} << (8 * i);
        return v;
    }
    void poke16(uint32_t addr, uint16_t v) {
        ram[addr & (RAM_SIZE - 1)] = static_cast<uint8_t>(v);
        ram[(addr + 1) & (RAM_SIZE - 1)] = static_cast<uint8_t>(v >> 8);
    }

    static constexpr uint32_t RAM_SIZE = 16u << 20;
    std::vector<uint8_t> ram;
    uint8_t sq[64] = {};
    std::vector<Access> log;

private:
    // Bits 26-28 select the area and the top three bits are ignored, so 0x8C001000 and 0xAC001000
    // both pass. The upper bound keeps out 0xEC001000, whose area bits match as well.
    static bool in_ram(uint32_t addr) { return (addr & 0x1C000000) == 0x0C000000 && addr < 0xE0000000; }
    static bool in_sq(uint32_t addr) { return (addr & 0xFC000000) == 0xE0000000; }

    // Logs once per access, then resolves each byte by itself. A word at 0x0CFFFFFD therefore
    // takes its last byte from 0x0D000000, which is offset 0 again, and unmapped bytes read as 0.
    uint64_t read(uint32_t addr, uint32_t size) {
        log.push_back({'r', addr, size, 0});
        uint64_t v = 0;
        for (uint32_t i = 0; i < size; ++i) v |= uint64_t{byte(addr + i)} << (8 * i);
        return v;
    }

    // The log entry is made even when no byte has a place to go, so writes to unmapped addresses
    // stay visible.
    void write(uint32_t addr, uint64_t value, uint32_t size) {
        log.push_back({'w', addr, size, value});
        for (uint32_t i = 0; i < size; ++i) {
            if (uint8_t* b = byte_ptr(addr + i)) *b = static_cast<uint8_t>(value >> (8 * i));
        }
    }

    uint8_t byte(uint32_t addr) {
        const uint8_t* b = byte_ptr(addr);
        return b ? *b : 0;
    }

    uint8_t* byte_ptr(uint32_t addr) {
        if (in_ram(addr)) return &ram[addr & (RAM_SIZE - 1)];
        if (in_sq(addr)) return &sq[addr & 0x3F];
        return nullptr;
    }
};

}  // namespace zarn::test
