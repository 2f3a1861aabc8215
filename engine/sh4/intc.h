// The SH-4's on-chip interrupt controller: pending sources, the priority
// registers the guest programs, and the choice of the source the processor
// accepts under a given SR. Delivery is the machine's job.
#pragma once

#include <cstdint>

#include "engine/mem/mmio.h"

namespace zarn::sh4 {

// Bit numbers of the sources in Intc::pending.
enum class IntSource : uint32_t {
    irl6 = 0,  // Holly's level-6 output
    irl4 = 1,
    irl2 = 2,
    tuni0 = 3,  // timer underflows
    tuni1 = 4,
    tuni2 = 5,
    dmte0 = 6,  // DMA ends
    dmte1 = 7,
    dmte2 = 8,
    dmte3 = 9,
    dmae = 10,
    scif_eri = 11,
    scif_rxi = 12,
    scif_bri = 13,
    scif_txi = 14,
};
constexpr uint32_t INT_SOURCE_COUNT = 15;

constexpr uint32_t INTC_ICR = 0xFFD00000;
constexpr uint32_t INTC_IPRA = 0xFFD00004;
constexpr uint32_t INTC_IPRB = 0xFFD00008;
constexpr uint32_t INTC_IPRC = 0xFFD0000C;
constexpr uint32_t ICR_WRITE_MASK = 0xC380;
constexpr uint32_t IPRB_WRITE_MASK = 0xFFF0;
// Where the 4-bit priority levels sit in IPRA and IPRC.
constexpr uint32_t IPR_LEVEL_MASK = 0xF;
constexpr uint32_t IPRA_TUNI0_SHIFT = 12;
constexpr uint32_t IPRA_TUNI1_SHIFT = 8;
constexpr uint32_t IPRA_TUNI2_SHIFT = 4;
constexpr uint32_t IPRC_DMAC_SHIFT = 8;
constexpr uint32_t IPRC_SCIF_SHIFT = 4;

class Intc : public mem::MmioHandler {
public:
    struct Acceptance {
        uint32_t source = 0;  // bit number
        uint32_t code = 0;    // INTEVT
        uint32_t level = 0;
        bool found = false;
    };

    uint32_t read(uint32_t addr, uint32_t size) override;
    void write(uint32_t addr, uint32_t value, uint32_t size) override;

    // Only the device clears its pending source; accepting the interrupt leaves it set.
    void set_pending(uint32_t source, bool on);
    void set_pending(IntSource source, bool on) { set_pending(static_cast<uint32_t>(source), on); }

    // sr carries T in bit 0; nothing changes.
    Acceptance resolve(uint32_t sr) const;

    uint16_t ipra = 0;  // timer underflow levels
    uint16_t iprb = 0;  // stored only
    uint16_t iprc = 0;  // DMA and serial-port levels
    uint16_t icr = 0;   // stored only
    uint32_t pending = 0;
};

}  // namespace zarn::sh4
