// The CPU-facing side of the PowerVR chip: its register file, the tile
// accelerator's input (collected for the renderer, with the list-end
// interrupts), STARTRENDER and its end-of-render interrupts, the YUV converter
// and the texture path into video memory. It draws nothing itself.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/mem/mmio.h"
#include "engine/pvr/ta_fifo.h"

namespace zarn::sched {
class Scheduler;
}
namespace zarn::holly {
class Intc;
}
namespace zarn::mem {
class ConsoleMemory;
}

namespace zarn::pvr {

class Spg;

// Bus addresses of the core's areas.
constexpr uint32_t PVR_REG_BASE = 0x005F8000;
constexpr uint32_t PVR_REG_END = 0x005FA000;  // exclusive
constexpr uint32_t PVR_TA_FIFO = 0x10000000;
constexpr uint32_t PVR_YUV = 0x10800000;
constexpr uint32_t PVR_TEXTURE = 0x11000000;

// Register offsets from PVR_REG_BASE.
constexpr uint32_t PVR_ID = 0x000;
constexpr uint32_t PVR_REVISION = 0x004;
constexpr uint32_t PVR_SOFTRESET = 0x008;
constexpr uint32_t PVR_STARTRENDER = 0x014;
constexpr uint32_t PVR_PARAM_BASE = 0x020;
constexpr uint32_t PVR_FB_R_CTRL = 0x044;  // bit 23: 27 MHz pixel clock
constexpr uint32_t PVR_FB_W_CTRL = 0x048;
constexpr uint32_t PVR_FB_W_LINESTRIDE = 0x04C;
constexpr uint32_t PVR_FB_R_SOF1 = 0x050;
constexpr uint32_t PVR_FB_R_SOF2 = 0x054;
constexpr uint32_t PVR_FB_R_SIZE = 0x05C;
constexpr uint32_t PVR_FB_W_SOF1 = 0x060;
constexpr uint32_t PVR_FB_W_SOF2 = 0x064;
constexpr uint32_t PVR_FB_X_CLIP = 0x068;
constexpr uint32_t PVR_FB_Y_CLIP = 0x06C;
constexpr uint32_t PVR_FPU_SHAD_SCALE = 0x074;
constexpr uint32_t PVR_FPU_PARAM_CFG = 0x07C;
constexpr uint32_t PVR_HALF_OFFSET = 0x080;
constexpr uint32_t PVR_ISP_BACKGND_D = 0x088;
constexpr uint32_t PVR_ISP_BACKGND_T = 0x08C;
constexpr uint32_t PVR_ISP_FEED_CFG = 0x098;
constexpr uint32_t PVR_SDRAM_REFRESH = 0x0A0;
constexpr uint32_t PVR_SDRAM_ARB_CFG = 0x0A4;
constexpr uint32_t PVR_SDRAM_CFG = 0x0A8;
constexpr uint32_t PVR_FOG_COL_RAM = 0x0B0;
constexpr uint32_t PVR_FOG_COL_VERT = 0x0B4;
constexpr uint32_t PVR_FOG_DENSITY = 0x0B8;
constexpr uint32_t PVR_FOG_CLAMP_MAX = 0x0BC;
constexpr uint32_t PVR_FOG_CLAMP_MIN = 0x0C0;
constexpr uint32_t PVR_SPG_FIRST = 0x0C8;  // sync generator registers up to 0x0E3
constexpr uint32_t PVR_SPG_LAST = 0x0E3;
constexpr uint32_t PVR_VO_CONTROL = 0x0E8;
constexpr uint32_t PVR_VO_STARTX = 0x0EC;
constexpr uint32_t PVR_VO_STARTY = 0x0F0;
constexpr uint32_t PVR_SCALER_CTL = 0x0F4;
constexpr uint32_t PVR_SPG_STATUS = 0x10C;
constexpr uint32_t PVR_FB_BURSTCTRL = 0x110;
constexpr uint32_t PVR_PT_ALPHA_REF = 0x11C;
constexpr uint32_t PVR_TA_ISP_BASE = 0x128;
constexpr uint32_t PVR_TA_NEXT_OPB = 0x134;
constexpr uint32_t PVR_TA_ITP_CURRENT = 0x138;
constexpr uint32_t PVR_TA_LIST_INIT = 0x144;  // bit 31: start a new list
constexpr uint32_t PVR_TA_YUV_TEX_BASE = 0x148;
constexpr uint32_t PVR_TA_YUV_TEX_CTRL = 0x14C;
constexpr uint32_t PVR_TA_YUV_TEX_CNT = 0x150;
constexpr uint32_t PVR_TA_LIST_CONT = 0x160;
constexpr uint32_t PVR_TA_NEXT_OPB_INIT = 0x164;
constexpr uint32_t PVR_FOG_TABLE = 0x200;  // 128 words

constexpr uint32_t PVR_FB_R_SOF_MASK = 0x00FFFFFC;
constexpr uint32_t PVR_FB_W_SOF_MASK = 0x01FFFFFC;
constexpr uint32_t PVR_FB_R_CTRL_27MHZ = 1u << 23;

constexpr uint32_t YUV_MACROBLOCK_BYTES = 384;

class Core : public mem::MmioHandler {
public:
    Core(sched::Scheduler& scheduler, holly::Intc& intc, Spg& spg, mem::ConsoleMemory& memory);
    ~Core() override = default;

    TaFifo fifo;
    // Called once, at the first tile-accelerator block of the run. Both
    // hooks are host code and run in the host's floating-point modes.
    std::function<void()> ta_data_hook;
    // Called at every STARTRENDER with the words collected since the last list
    // initialisation. Install with chain_render_hook: it keeps an existing hook
    // and runs that one first.
    std::function<void(const std::vector<uint32_t>&)> render_hook;

    uint64_t renders = 0;        // STARTRENDER writes
    uint64_t renders_done = 0;   // "pvr-render" events
    uint64_t frame_swaps = 0;    // FB_R_SOF1 writes
    uint64_t yuv_words = 0;      // writes into the YUV converter area
    uint64_t texture_words = 0;  // words into video memory (texture path and YUV converter)
    uint64_t list_inits = 0;     // TA_LIST_INIT writes with bit 31 set
    uint64_t render_base_cycles = 200'000;
    uint64_t render_cycles_per_word = 4;

    uint8_t yuv_buffer[YUV_MACROBLOCK_BYTES] = {};
    uint32_t yuv_pos = 0;
    uint32_t yuv_block = 0;

    sched::Scheduler& scheduler;
    holly::Intc& intc;
    Spg& spg;
    mem::ConsoleMemory& memory;

    uint32_t regs[2048] = {};  // indexed by offset / 4
    uint32_t ta_gather[8] = {};
    uint32_t render_event = UINT32_MAX;
    bool ta_data_seen = false;

    uint32_t read(uint32_t addr, uint32_t size) override;
    void write(uint32_t addr, uint32_t value, uint32_t size) override;
    void write_block(uint32_t addr, const uint32_t words[8]) override;

    // Appends hook after the one already installed.
    void chain_render_hook(std::function<void(const std::vector<uint32_t>&)> hook);

    uint32_t& reg(uint32_t offset) { return regs[offset >> 2]; }

private:
    void write_register(uint32_t addr, uint32_t value, uint32_t size);
    void take_ta_block(const uint32_t words[8]);
    void write_yuv(uint32_t value);
    void write_texture(uint32_t addr, uint32_t value);
    void start_render();
    void convert_yuv_block();
};

}  // namespace zarn::pvr
