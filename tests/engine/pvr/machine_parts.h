// The parts of the machine that the video blocks are built on, assembled the
// way the machine assembles them.
#pragma once

#include "engine/holly/intc.h"
#include "engine/sched/scheduler.h"
#include "engine/sh4/intc.h"

namespace zarn::pvr::test {

struct MachineParts {
    sched::Scheduler scheduler;
    sh4::Intc sh4_intc;
    holly::Intc intc{sh4_intc};

    // Fires the next armed event of id.
    void fire(uint32_t id) { scheduler.run_until(scheduler.due[id]); }
};

inline uint32_t irq(holly::Irq i) {
    return static_cast<uint32_t>(i);
}

}  // namespace zarn::pvr::test
