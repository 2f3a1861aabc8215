// zarn::System: the whole console in one object. It holds the memory map, the
// scheduler, the SH-4 INTC and TMU, Holly's INTC, the SPG and the guest
// context, and implements the sh4::Hooks that translated code calls:
// budget checks run due events and deliver interrupts as nested guest calls.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/holly/intc.h"
#include "engine/mem/console_memory.h"
#include "engine/mem/fault_log.h"
#include "engine/pvr/spg.h"
#include "engine/sched/scheduler.h"
#include "engine/sh4/context.h"
#include "engine/sh4/function.h"
#include "engine/sh4/intc.h"
#include "engine/sh4/tmu.h"

namespace zarn {

class System : public sh4::Hooks {
public:
    struct RteRecord {
        uint32_t from_pc;  // the SPC the delivery saved
        uint32_t from_sp;  // the R15 it saved
        uint32_t to_pc;    // the SPC the RTE returned to
        uint32_t to_sp;    // R15 at the RTE
    };
    struct UntranslatedCall {
        uint32_t target;
        uint32_t from_pc;
    };

    // Handlers nest as host calls; a guest that re-enables interrupts in every
    // handler before acknowledging would otherwise grow the host stack without
    // bound.
    static constexpr uint32_t MAX_NESTING = 256;
    static constexpr size_t TASK_SWITCH_LOG = 8;
    static constexpr size_t UNTRANSLATED_LOG = 32;

    // Members in construction order: the devices hold references to those before them.
    mem::ConsoleMemory memory;
    sched::Scheduler scheduler;
    sh4::Intc sh4_intc;
    sh4::Tmu tmu;
    holly::Intc holly_intc;
    pvr::Spg spg;
    sh4::Context context{};
    uint64_t interrupts = 0;
    uint64_t traps = 0;
    uint32_t nesting = 0;
    uint32_t max_nesting = 0;
    uint64_t task_switches = 0;
    bool interpret = false;  // run handlers through the interpreter
    bool in_catch_up = false;
    std::vector<uint32_t> spc_stack;
    std::vector<uint32_t> r15_stack;
    std::vector<RteRecord> task_switch_log;
    std::vector<UntranslatedCall> untranslated_calls;
    mem::FaultLog untranslated_targets;

    System();
    ~System() override;
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // Makes this machine the process-wide hooks and installs the scheduler
    // catch-up before register accesses.
    void install();

    void on_budget(sh4::Context& ctx, Memory& mem) override;
    void on_trapa(sh4::Context& ctx, Memory& mem, uint32_t imm) override;
    void on_rte(sh4::Context& ctx, Memory& mem) override;
    void on_untranslated_call(sh4::Context& ctx, Memory& mem, uint32_t target) override;
    void on_cannot_resume(sh4::Context& ctx, Memory& mem, uint32_t target) override;
    bool in_interrupt() const override { return nesting != 0; }

    // Runs the exception handler at vbr + offset until it returns with RTE.
    void deliver(sh4::Context& ctx, Memory& mem, uint32_t offset);

private:
    void set_limit(sh4::Context& ctx);
    void record_untranslated(sh4::Context& ctx, uint32_t target);
};

}  // namespace zarn
