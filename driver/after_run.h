// Guest reads on the main thread once the run is over (the report's Holly
// registers, --dump): the machine is stopped, so a read must neither bring the
// scheduler up to the context's cycles (an event due by then, such as the
// watchdog at its frame limit, would stop the run again from inside the read)
// nor reach the unmapped-access callback, which may throw a stop as well.
#pragma once

#include <functional>
#include <utility>

#include "engine/mem/console_memory.h"

class AfterRunReads {
public:
    explicit AfterRunReads(zarn::mem::ConsoleMemory& memory)
        : memory_(memory),
          register_access_(std::exchange(memory.on_register_access, nullptr)),
          fault_(std::exchange(memory.on_fault, nullptr)) {}
    ~AfterRunReads() {
        memory_.on_register_access = std::move(register_access_);
        memory_.on_fault = std::move(fault_);
    }
    AfterRunReads(const AfterRunReads&) = delete;
    AfterRunReads& operator=(const AfterRunReads&) = delete;

private:
    zarn::mem::ConsoleMemory& memory_;
    std::function<void()> register_access_;
    std::function<void(uint32_t, uint32_t, bool)> fault_;
};
