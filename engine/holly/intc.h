// Holly's interrupt controller: the normal, external and error status words,
// the three sets of masks, and the outputs that raise SH-4 IRL levels 6, 4
// and 2.
#pragma once

#include <cstdint>

#include "engine/mem/mmio.h"

namespace zarn::sh4 {
class Intc;
}

namespace zarn::holly {

// Holly interrupt numbers: n selects status word n / 32, bit n % 32.
enum class Irq : uint32_t {
    render_done_0 = 0,
    render_done_1 = 1,
    render_done_2 = 2,
    vblank_in = 3,
    vblank_out = 4,
    hblank = 5,
    yuv_done = 6,
    ta_opaque_done = 7,
    ta_opaque_modifier_done = 8,
    ta_translucent_done = 9,
    ta_translucent_modifier_done = 10,
    maple_dma_done = 12,
    gdrom_done = 14,
    g2_dma_done_0 = 15,
    g2_dma_done_1 = 16,
    g2_dma_done_2 = 17,
    g2_dma_done_3 = 18,
    ch2_dma_done = 19,
    ta_punch_through_done = 21,
    aica = 33,
    g2_dma_error = 79,
};

constexpr uint32_t ISTNRM = 0x005F6900;
constexpr uint32_t ISTEXT = 0x005F6904;
constexpr uint32_t ISTERR = 0x005F6908;
constexpr uint32_t IML2NRM = 0x005F6910;
constexpr uint32_t IML2EXT = 0x005F6914;
constexpr uint32_t IML2ERR = 0x005F6918;
constexpr uint32_t IML4NRM = 0x005F6920;
constexpr uint32_t IML4EXT = 0x005F6924;
constexpr uint32_t IML4ERR = 0x005F6928;
constexpr uint32_t IML6NRM = 0x005F6930;
constexpr uint32_t IML6EXT = 0x005F6934;
constexpr uint32_t IML6ERR = 0x005F6938;
// ISTNRM reads these summary bits in place of normal interrupts 30 and 31.
constexpr uint32_t ISTNRM_EXT_SUMMARY = 1u << 30;
constexpr uint32_t ISTNRM_ERR_SUMMARY = 1u << 31;

class Intc : public mem::MmioHandler {
public:
    explicit Intc(sh4::Intc& sh4_intc) : sh4_intc(sh4_intc) {}

    void raise(uint32_t irq);
    void clear(uint32_t irq);
    bool is_raised(uint32_t irq) const;
    void reset();
    // Sets the three IRL sources from scratch: the outputs are levels.
    void update_lines();

    uint32_t read(uint32_t addr, uint32_t size) override;
    // Normal and error status words are write-one-to-clear.
    void write(uint32_t addr, uint32_t value, uint32_t size) override;

    uint32_t normal = 0;    // interrupts 0-31
    uint32_t external = 0;  // 32-63
    uint32_t error = 0;     // 64-95
    uint32_t level2_normal = 0, level2_external = 0, level2_error = 0;
    uint32_t level4_normal = 0, level4_external = 0, level4_error = 0;
    uint32_t level6_normal = 0, level6_external = 0, level6_error = 0;
    sh4::Intc& sh4_intc;

private:
    uint32_t& word_of(uint32_t irq);
    uint32_t* mask_at(uint32_t addr);
};

}  // namespace zarn::holly
