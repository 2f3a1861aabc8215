// The blocks that Holly's DMA engines work with, built and mapped the way the
// machine and the driver build and map them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/console_map.h"
#include "engine/holly/g2_dma.h"
#include "engine/holly/intc.h"
#include "engine/holly/sys_block.h"
#include "engine/mem/console_memory.h"
#include "engine/pvr/core.h"
#include "engine/pvr/spg.h"
#include "engine/sched/scheduler.h"
#include "engine/sh4/dmac.h"
#include "engine/sh4/intc.h"

namespace zarn::holly::test {

struct DmaMachine {
    DmaMachine() {
        ConsoleBlocks blocks;
        blocks.holly_intc = &intc;
        blocks.pvr = &core;
        blocks.sys_block = &sys;
        blocks.g2_dma = &g2;
        blocks.dmac = &dmac;
        map_console(memory, blocks);
    }

    // Register accesses the way the guest makes them.
    void put(uint32_t addr, uint32_t value) { memory.write32(addr, value); }
    uint32_t get(uint32_t addr) { return memory.read32(addr); }

    void put_ram(uint32_t addr, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) memory.write32(addr + 4 * uint32_t(i), words[i]);
    }

    // Holly interrupts 0-95 that are raised, cleared after reading.
    std::vector<uint32_t> take_raised() {
        std::vector<uint32_t> raised;
        for (uint32_t i = 0; i < 96; ++i) {
            if (intc.is_raised(i)) {
                raised.push_back(i);
                intc.clear(i);
            }
        }
        return raised;
    }

    sched::Scheduler scheduler;
    sh4::Intc sh4_intc;
    Intc intc{sh4_intc};
    mem::ConsoleMemory memory;
    pvr::Spg spg{scheduler, intc};
    pvr::Core core{scheduler, intc, spg, memory};
    sh4::Dmac dmac{memory};
    SysBlock sys{dmac, intc, memory, core};
    G2Dma g2{scheduler, intc, memory};
};

inline uint32_t irq(Irq i) {
    return static_cast<uint32_t>(i);
}

}  // namespace zarn::holly::test
