// A bus for the ARM7 on its own: 2 MiB of sound RAM and a register side that
// records every access and answers reads with one settable value.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/aica/arm_bus.h"

namespace zarn::test {

class TestBus : public aica::ArmBus {
public:
    struct Access {
        bool write;
        uint32_t offset;
        uint32_t value;
        int size;
        bool operator==(const Access&) const = default;
    };

    std::vector<uint8_t> ram = std::vector<uint8_t>(2u << 20, 0);
    std::vector<Access> accesses;
    uint32_t read_value = 0;

    uint8_t* sound_ram() override { return ram.data(); }
    uint32_t arm_read(uint32_t offset, int size) override {
        accesses.push_back({false, offset, read_value, size});
        return read_value;
    }
    void arm_write(uint32_t offset, uint32_t value, int size) override {
        accesses.push_back({true, offset, value, size});
    }

    void put32(uint32_t address, uint32_t value) { std::memcpy(&ram[address & 0x1FFFFC], &value, 4); }
    uint32_t get32(uint32_t address) const {
        uint32_t value;
        std::memcpy(&value, &ram[address & 0x1FFFFC], 4);
        return value;
    }
    void load(uint32_t address, const std::vector<uint8_t>& bytes) {
        std::memcpy(&ram[address], bytes.data(), bytes.size());
    }
};

}  // namespace zarn::test
