// Register blocks of the memory map: the base class every device's registers
// derive from, the map entry that points at one, and the two trivial blocks
// (plain register storage and a region that ignores everything).
#pragma once

#include <cstdint>
#include <vector>

namespace zarn::mem {

// Handlers see absolute addresses, not offsets into their block: 29-bit
// physical ones from the area map, full 32-bit ones from the P4 map.
class MmioHandler {
public:
    virtual ~MmioHandler() = default;
    // Returns the 32-bit register that holds addr; size is 1, 2 or 4.
    virtual uint32_t read(uint32_t addr, uint32_t size) = 0;
    // value is zero-extended from the access size.
    virtual void write(uint32_t addr, uint32_t value, uint32_t size) = 0;
    // A 32-byte store-queue burst; by default eight word writes in order.
    virtual void write_block(uint32_t addr, const uint32_t words[8]);
};

struct MmioRange {
    uint32_t start = 0;
    uint32_t end = 0;                // exclusive
    MmioHandler* handler = nullptr;  // not owned; null marks the range unmapped
};

// Plain storage: words of a register block that have no effect.
class RegisterFile : public MmioHandler {
public:
    RegisterFile(uint32_t base, uint32_t size_bytes) : base(base), words(size_bytes / 4, 0) {}

    uint32_t read(uint32_t addr, uint32_t size) override;
    void write(uint32_t addr, uint32_t value, uint32_t size) override;

    uint32_t base;  // bus address of the first word
    std::vector<uint32_t> words;
};

// Reads 0 and ignores writes.
class NullRegion : public MmioHandler {
public:
    uint32_t read(uint32_t, uint32_t) override { return 0; }
    void write(uint32_t, uint32_t, uint32_t) override {}
};

}  // namespace zarn::mem
