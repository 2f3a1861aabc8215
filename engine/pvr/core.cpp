/*
 * Routes the CPU's bus writes by address to the register file, the tile accelerator's input, the
 * YUV converter or video memory, and signals progress back through interrupts. Accelerator words
 * are gathered into blocks of eight and pushed to fifo, which reports ended lists through a
 * callback. A STARTRENDER write hands the collected words to the render hook, then schedules an
 * event whose handler raises the end-of-render interrupts. Registers of the sync generator live in
 * spg, and regs holds the rest. A list has to be initialised before its blocks arrive, since
 * initialisation discards what fifo has collected.
 */
#include "engine/pvr/core.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/holly/intc.h"
#include "engine/mem/console_memory.h"
#include "engine/pvr/spg.h"
#include "engine/sched/scheduler.h"
#include "engine/sh4/runtime.h"
#include "engine/switches.h"

namespace zarn::pvr {

namespace {

// Lets callers pass the enumerator, while intc takes the plain number.
void raise(holly::Intc& intc, holly::Irq irq) {
    intc.raise(static_cast<uint32_t>(irq));
}

// End-of-list interrupts by list type.
constexpr holly::Irq LIST_END_IRQ[5] = {
    holly::Irq::ta_opaque_done,        holly::Irq::ta_opaque_modifier_done,
    holly::Irq::ta_translucent_done,   holly::Irq::ta_translucent_modifier_done,
    holly::Irq::ta_punch_through_done,
};

// The register write trace of ZARN_PVR_WATCH, process-wide.
constexpr uint64_t WATCH_LINES = 2000;

// Atomic because every Core in the process counts against the same line limit, whichever thread it
// runs on.
std::atomic<uint64_t> watch_hits{0};

bool is_spg_register(uint32_t offset) {
    return (offset >= PVR_SPG_FIRST && offset <= PVR_SPG_LAST) || offset == PVR_SPG_STATUS;
}

}  // namespace

// The two callbacks capture this, so the object must stay at its address for as long as the
// scheduler or fifo can call them. They write this->intc because the plain name would mean the
// constructor's parameter.
Core::Core(sched::Scheduler& scheduler, holly::Intc& intc, Spg& spg, mem::ConsoleMemory& memory)
    : scheduler(scheduler), intc(intc), spg(spg), memory(memory) {
    render_event = scheduler.add("pvr-render", [this](uint64_t, uint64_t) {
        ++renders_done;
        raise(this->intc, holly::Irq::render_done_2);
        raise(this->intc, holly::Irq::render_done_1);
        raise(this->intc, holly::Irq::render_done_0);
    });
    // The list number indexes a table of five, so fifo must report only 0 to 4.
    fifo.list_end = [this](uint32_t list) { raise(this->intc, LIST_END_IRQ[list]); };

    reg(PVR_ID) = 0x17FD11DB;
    reg(PVR_REVISION) = 0x00000011;
    reg(PVR_SOFTRESET) = 0x00000007;
    reg(PVR_FPU_PARAM_CFG) = 0x0007DF77;
    reg(PVR_HALF_OFFSET) = 0x00000007;
    reg(PVR_ISP_FEED_CFG) = 0x00402000;
    reg(PVR_SDRAM_REFRESH) = 0x00000020;
    reg(PVR_SDRAM_ARB_CFG) = 0x0000001F;
    reg(PVR_SDRAM_CFG) = 0x15F28997;
    reg(PVR_VO_CONTROL) = 0x00000108;
    reg(PVR_VO_STARTX) = 0x0000009D;
    reg(PVR_VO_STARTY) = 0x00150015;
    reg(PVR_SCALER_CTL) = 0x00000400;
    reg(PVR_FB_BURSTCTRL) = 0x00090639;
    reg(PVR_PT_ALPHA_REF) = 0x000000FF;
    fifo.reset();
}

void Core::chain_render_hook(std::function<void(const std::vector<uint32_t>&)> hook) {
    if (!render_hook) {
        render_hook = std::move(hook);
        return;
    }
    // Both callables are moved into the new closure, so chaining a third hook nests the first two
    // and keeps them running in order of installation.
    render_hook = [first = std::move(render_hook),
                   second = std::move(hook)](const std::vector<uint32_t>& words) {
        first(words);
        second(words);
    };
}

uint32_t Core::read(uint32_t addr, uint32_t) {
    if (addr < PVR_REG_BASE || addr >= PVR_REG_END) return 0;
    uint32_t offset = addr - PVR_REG_BASE;
    // regs holds no current value for these offsets, because write_register passes them on without
    // storing them.
    if (is_spg_register(offset)) return spg.read(addr, 4);
    return regs[offset >> 2];
}

void Core::write(uint32_t addr, uint32_t value, uint32_t size) {
    if (addr >= PVR_REG_BASE && addr < PVR_REG_END) {
        write_register(addr, value, size);
    } else if ((addr & 0xFF800000) == PVR_TA_FIFO) {
        // Address bits 2 to 4 select the slot, and the write to slot 7 completes the block. The
        // other seven words must already be there; a slot not written again keeps its word from
        // the previous block.
        uint32_t slot = (addr >> 2) & 7;
        ta_gather[slot] = value;
        if (slot == 7) take_ta_block(ta_gather);
    } else if ((addr & 0xFF800000) == PVR_YUV) {
        write_yuv(value);
    } else if ((addr & 0xFF000000) == PVR_TEXTURE) {
        write_texture(addr, value);
    }
}

void Core::write_block(uint32_t addr, const uint32_t words[8]) {
    if ((addr & 0xFF800000) == PVR_TA_FIFO) {
        // A whole block goes straight through and leaves ta_gather alone, so it does not disturb
        // words gathered singly.
        take_ta_block(words);
        return;
    }
    for (uint32_t i = 0; i < 8; ++i) write(addr + 4 * i, words[i], 4);
}

void Core::take_ta_block(const uint32_t words[8]) {
    if (!ta_data_seen) {
        // Set before the call, so a hook that throws is not called again at the next block.
        ta_data_seen = true;
        // A throw (a stop condition) leaves this block untaken.
        if (ta_data_hook) {
            const sh4::HostFpScope host;
            ta_data_hook();
        }
    }
    fifo.push_block(words);
    // Advances by the 32 bytes of one block; starting a new list sets it back to the base.
    reg(PVR_TA_ITP_CURRENT) += 32;
}

void Core::write_texture(uint32_t addr, uint32_t value) {
    ++texture_words;
    // The 64-bit (linear) view of video memory; the write marks its page dirty.
    memory.write32(0x04000000 | (addr & 0x00FFFFFC), value);
}

void Core::write_register(uint32_t addr, uint32_t value, uint32_t size) {
    uint32_t offset = addr - PVR_REG_BASE;

    const std::vector<unsigned long>& watched = switches::pvr_watch();
    if (!watched.empty()) {
        for (unsigned long o : watched) {
            if (o != offset) continue;
            // Hits go on being counted past the limit, but only the first 2000 are printed.
            if (++watch_hits <= WATCH_LINES) {
                std::fprintf(stderr, "pvr watch: +%03X <- %08X (size %u, renders %llu)\n", offset, value,
                             size, static_cast<unsigned long long>(renders));
            }
            break;
        }
    }

    if (is_spg_register(offset)) {
        spg.write(addr, value, size);
        return;
    }

    uint32_t& word = regs[offset >> 2];
    switch (offset) {
        case PVR_ID:
        case PVR_REVISION:
        case PVR_TA_YUV_TEX_CNT:
            break;
        case PVR_SOFTRESET:
            word = value;
            if (value & 1) fifo.reset();
            break;
        case PVR_STARTRENDER:
            start_render();
            break;
        case PVR_FB_R_CTRL: {
            // Compared before word is overwritten, so the sync generator hears of the pixel clock
            // only when the bit flips, not at every write.
            bool changed = (word ^ value) & PVR_FB_R_CTRL_27MHZ;
            word = value;
            if (changed) spg.set_pixel_clock(value & PVR_FB_R_CTRL_27MHZ);
            break;
        }
        case PVR_FB_R_SOF1:
            word = value & PVR_FB_R_SOF_MASK;
            ++frame_swaps;
            break;
        case PVR_FB_R_SOF2:
            word = value & PVR_FB_R_SOF_MASK;
            break;
        case PVR_FB_W_SOF1:
        case PVR_FB_W_SOF2:
            word = value & PVR_FB_W_SOF_MASK;
            break;
        case PVR_TA_LIST_INIT:
            // Without bit 31 the write does nothing. With it, both running pointers restart from
            // their base registers, so those must be written first.
            if (value & 0x80000000u) {
                ++list_inits;
                fifo.reset();
                reg(PVR_TA_NEXT_OPB) = reg(PVR_TA_NEXT_OPB_INIT);
                reg(PVR_TA_ITP_CURRENT) = reg(PVR_TA_ISP_BASE);
            }
            break;
        case PVR_TA_YUV_TEX_BASE:
        case PVR_TA_YUV_TEX_CTRL:
            word = value;
            // A new target or format starts a new picture, so a partly filled macroblock is
            // dropped.
            yuv_pos = 0;
            yuv_block = 0;
            reg(PVR_TA_YUV_TEX_CNT) = 0;
            break;
        case PVR_TA_LIST_CONT:
            fifo.reset();
            break;
        default:
            word = value;
            break;
    }
}

// The hook runs before the event is scheduled, so the renderer has seen the words by the time the
// interrupts come. The delay grows with the input: by default 1,000 words take 200,000 + 4 * 1,000
// = 204,000 cycles.
void Core::start_render() {
    ++renders;
    if (render_hook) {
        const sh4::HostFpScope host;
        render_hook(fifo.words);
    }
    // Keep the words: they are cleared only when the tracking is reset.
    scheduler.schedule(render_event, render_base_cycles + render_cycles_per_word * fifo.words.size());
}

}  // namespace zarn::pvr
