// The console's register-block map in one place: the ranges of every block on
// the system bus (29-bit physical addresses) and in the SH-4's P4 area, and
// the one function that maps them. Within each map the first range that holds
// an address wins, so the order of mapping is part of the machine.
#pragma once

#include <cstdint>

#include "engine/mem/console_memory.h"
#include "engine/mem/mmio.h"

namespace zarn {

struct BusRange {
    uint32_t start;
    uint32_t end;  // exclusive
};

// System bus.
constexpr BusRange AREA_HOLLY_INTC{0x005F6900, 0x005F6940};
constexpr BusRange AREA_SPG{0x005F80C8, 0x005F80E4};
constexpr BusRange AREA_SPG_STATUS{0x005F810C, 0x005F8110};  // inside the PowerVR registers; mapped first
constexpr BusRange AREA_PVR_REGISTERS{0x005F8000, 0x005FA000};
constexpr BusRange AREA_PVR_INPUT{0x10000000, 0x12000000};  // TA FIFO, YUV converter, texture path
constexpr BusRange AREA_SYS_BLOCK{0x005F6800, 0x005F6900};
constexpr BusRange AREA_HOLLY_SPARE{0x005F6940, 0x005F6960};  // 8 words past the interrupt registers
constexpr BusRange AREA_G1{0x005F7400, 0x005F7500};
constexpr BusRange AREA_G2_DMA{0x005F7800, 0x005F7900};
constexpr BusRange AREA_PVR_INTERFACE{0x005F7C00, 0x005F7D00};
constexpr BusRange AREA_MAPLE{0x005F6C00, 0x005F6D00};
constexpr BusRange AREA_AICA{0x00700000, 0x00708000};
constexpr BusRange AREA_RTC{0x00710000, 0x00710100};

// P4 (full 32-bit addresses).
constexpr BusRange P4_SH4_INTC{0xFFD00000, 0xFFD00010};
constexpr BusRange P4_TMU{0xFFD80000, 0xFFD80030};
constexpr BusRange P4_DMAC{0xFFA00000, 0xFFA00044};
constexpr BusRange P4_CACHE_ARRAYS{0xF0000000, 0xF8000000};  // caches and TLB arrays
constexpr BusRange P4_BSC{0xFF800000, 0xFF800050};            // bus state controller
constexpr BusRange P4_UBC{0xFF200000, 0xFF200024};            // user break controller
constexpr BusRange P4_CPG{0xFFC00000, 0xFFC00010};            // clock pulse generator
constexpr BusRange P4_SH4_RTC{0xFFC80000, 0xFFC80040};        // the SH-4's own real-time clock
constexpr BusRange P4_SCIF{0xFFE80000, 0xFFE80028};           // serial port with FIFO

// The blocks of a console, by what they are. A null member is left out of the
// map: the machine maps its own blocks when it is built and the driver the
// rest, and partial machines in tests map what they have.
struct ConsoleBlocks {
    mem::MmioHandler* sh4_intc = nullptr;
    mem::MmioHandler* tmu = nullptr;
    mem::MmioHandler* holly_intc = nullptr;
    mem::MmioHandler* spg = nullptr;
    mem::MmioHandler* pvr = nullptr;  // registers and input
    mem::MmioHandler* sys_block = nullptr;
    mem::MmioHandler* dmac = nullptr;
    mem::MmioHandler* holly_spare = nullptr;
    mem::MmioHandler* g1 = nullptr;
    mem::MmioHandler* g2_dma = nullptr;
    mem::MmioHandler* pvr_interface = nullptr;
    mem::MmioHandler* cache_arrays = nullptr;
    mem::MmioHandler* bsc = nullptr;
    mem::MmioHandler* ubc = nullptr;
    mem::MmioHandler* cpg = nullptr;
    mem::MmioHandler* sh4_rtc = nullptr;
    mem::MmioHandler* scif = nullptr;
    mem::MmioHandler* maple = nullptr;
    mem::MmioHandler* aica = nullptr;
    mem::MmioHandler* rtc = nullptr;
};

// Maps every block that is given, in the console's order.
void map_console(mem::ConsoleMemory& memory, const ConsoleBlocks& blocks);

// The blocks that only hold what is written to them, and the cache arrays
// that read as 0.
struct PlainBlocks {
    mem::RegisterFile holly_spare{AREA_HOLLY_SPARE.start, AREA_HOLLY_SPARE.end - AREA_HOLLY_SPARE.start};
    mem::RegisterFile g1{AREA_G1.start, AREA_G1.end - AREA_G1.start};
    mem::RegisterFile pvr_interface{AREA_PVR_INTERFACE.start, AREA_PVR_INTERFACE.end - AREA_PVR_INTERFACE.start};
    mem::NullRegion cache_arrays;
    mem::RegisterFile bsc{P4_BSC.start, P4_BSC.end - P4_BSC.start};
    mem::RegisterFile ubc{P4_UBC.start, P4_UBC.end - P4_UBC.start};
    mem::RegisterFile cpg{P4_CPG.start, P4_CPG.end - P4_CPG.start};
    mem::RegisterFile sh4_rtc{P4_SH4_RTC.start, P4_SH4_RTC.end - P4_SH4_RTC.start};

    // These blocks as members of a map; without the G1 stub when asked.
    void fill(ConsoleBlocks& blocks, bool with_g1 = true);
};

}  // namespace zarn
