// zarn::Memory: the guest memory interface that translated code, the runtime,
// the interpreter and every device use. The translated program reads the three
// fields directly and calls write8 and sq_flush by slot, so the order of the
// fields and of the virtual operations is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

class Memory {
public:
    // Host copy of the 16 MiB main RAM that translated code reads area-3
    // addresses from directly; null turns all such inline reads off.
    uint8_t* fast_ram = nullptr;
    // Inline main-RAM writes are allowed only while this is 1.
    uint8_t fast_write = 0;
    // Both store queues (64 bytes), filled directly by 32-bit stores to
    // 0xE0000000-0xE3FFFFFF; null turns that shortcut off.
    uint8_t* store_queue = nullptr;

    virtual ~Memory() = default;                         // slot 0
    virtual uint8_t read8(uint32_t addr) = 0;            // slot 1
    virtual uint16_t read16(uint32_t addr) = 0;          // slot 2
    virtual uint32_t read32(uint32_t addr) = 0;          // slot 3
    virtual uint64_t read64(uint32_t addr) = 0;          // slot 4: the word at addr is the low half
    virtual void write8(uint32_t addr, uint8_t value) = 0;     // slot 5
    virtual void write16(uint32_t addr, uint16_t value) = 0;   // slot 6
    virtual void write32(uint32_t addr, uint32_t value) = 0;   // slot 7
    virtual void write64(uint32_t addr, uint64_t value) = 0;   // slot 8: the low half goes to addr
    virtual void sq_write(uint32_t addr, uint32_t value) = 0;  // slot 9: one store-queue word
    virtual void sq_flush(uint32_t addr) = 0;                  // slot 10: PREF of a store-queue address
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(Memory, fast_ram) == 8);
static_assert(offsetof(Memory, fast_write) == 16);
static_assert(offsetof(Memory, store_queue) == 24);
#pragma GCC diagnostic pop

}  // namespace zarn
