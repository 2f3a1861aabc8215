#include "engine/mem/mmio.h"

namespace zarn::mem {

void MmioHandler::write_block(uint32_t addr, const uint32_t words[8]) {
    for (uint32_t i = 0; i < 8; ++i) write(addr + 4 * i, words[i], 4);
}

// An address below base wraps to a huge index and falls outside the words.
uint32_t RegisterFile::read(uint32_t addr, uint32_t) {
    uint32_t index = (addr - base) >> 2;
    return index < words.size() ? words[index] : 0;
}

void RegisterFile::write(uint32_t addr, uint32_t value, uint32_t size) {
    uint32_t index = (addr - base) >> 2;
    if (index >= words.size()) return;
    uint32_t& word = words[index];
    if (size == 4) {
        word = value;
        return;
    }
    // A halfword written at byte 3 loses its high byte off the top of the word.
    uint32_t mask = size == 1 ? 0xFFu : 0xFFFFu;
    uint32_t shift = (addr & 3) * 8;
    word = ((value & mask) << shift) | (word & ~(mask << shift));
}

}  // namespace zarn::mem
