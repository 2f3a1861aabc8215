/*
 * Attaches each register block that is given to its address range, bus areas first and the P4 area
 * second. A null handler leaves its range unmapped. PlainBlocks supplies simple handlers, and its
 * fill must run before map_console for them to take part.
 */
#include "engine/console_map.h"

namespace zarn {

namespace {

void area(mem::ConsoleMemory& memory, const BusRange& range, mem::MmioHandler* block) {
    if (block) memory.map_area(range.start, range.end, block);
}

void p4(mem::ConsoleMemory& memory, const BusRange& range, mem::MmioHandler* block) {
    if (block) memory.map_p4(range.start, range.end, block);
}

}  // namespace

void map_console(mem::ConsoleMemory& memory, const ConsoleBlocks& b) {
    area(memory, AREA_HOLLY_INTC, b.holly_intc);
    // Both SPG ranges lie inside AREA_PVR_REGISTERS. Since the first match wins, mapping them
    // later would send an access to 0x005F80C8 to b.pvr.
    area(memory, AREA_SPG, b.spg);
    area(memory, AREA_SPG_STATUS, b.spg);
    area(memory, AREA_PVR_REGISTERS, b.pvr);
    area(memory, AREA_PVR_INPUT, b.pvr);
    area(memory, AREA_SYS_BLOCK, b.sys_block);
    area(memory, AREA_HOLLY_SPARE, b.holly_spare);
    area(memory, AREA_G1, b.g1);
    area(memory, AREA_G2_DMA, b.g2_dma);
    area(memory, AREA_PVR_INTERFACE, b.pvr_interface);
    area(memory, AREA_MAPLE, b.maple);
    area(memory, AREA_AICA, b.aica);
    area(memory, AREA_RTC, b.rtc);

    p4(memory, P4_SH4_INTC, b.sh4_intc);
    p4(memory, P4_TMU, b.tmu);
    p4(memory, P4_DMAC, b.dmac);
    p4(memory, P4_CACHE_ARRAYS, b.cache_arrays);
    p4(memory, P4_BSC, b.bsc);
    p4(memory, P4_UBC, b.ubc);
    p4(memory, P4_CPG, b.cpg);
    p4(memory, P4_SH4_RTC, b.sh4_rtc);
    p4(memory, P4_SCIF, b.scif);
}

// Stores pointers to this object's own members, so it must outlive their use and stay where it is.
// Without with_g1 the G1 entry becomes null even if it was set before, so another G1 handler has
// to be filled in afterwards.
void PlainBlocks::fill(ConsoleBlocks& blocks, bool with_g1) {
    blocks.holly_spare = &holly_spare;
    blocks.g1 = with_g1 ? &g1 : nullptr;
    blocks.pvr_interface = &pvr_interface;
    blocks.cache_arrays = &cache_arrays;
    blocks.bsc = &bsc;
    blocks.ubc = &ubc;
    blocks.cpg = &cpg;
    blocks.sh4_rtc = &sh4_rtc;
}

}  // namespace zarn
