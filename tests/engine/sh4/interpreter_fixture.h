// A small fixture for the interpreter's unit tests: code poked into a flat
// RAM, a fake machine behind the runtime's hooks, and runs to a stop address.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/sh4/flat_memory.h"
#include "engine/sh4/function.h"
#include "engine/sh4/helpers.h"
#include "engine/sh4/interpreter.h"
#include "engine/sh4/runtime.h"

namespace zarn::sh4::interp_test {

constexpr uint32_t CODE = 0x8C010000;
constexpr uint32_t NO_STOP = 0xFFFFFFFF;

// Records the machine calls the interpreter makes.
struct FakeMachine : Hooks {
    int budget_calls = 0;
    uint64_t limit_after = 0;  // the cycle_limit a budget call leaves
    int rte_calls = 0;
    bool interrupt = false;
    uint32_t trap = 0;
    uint32_t trap_pc = 0;
    uint64_t trap_cycles = 0;  // what the trap's handler spends
    void on_budget(Context& ctx, Memory&) override {
        ++budget_calls;
        ctx.cycle_limit = limit_after;
    }
    void on_trapa(Context& ctx, Memory&, uint32_t imm) override {
        trap = imm;
        trap_pc = ctx.pc;
        ctx.r[0] = 0x7777;
        ctx.cycles += trap_cycles;
    }
    void on_rte(Context& ctx, Memory&) override {
        ++rte_calls;
        write_sr(ctx, ctx.ssr);
        ctx.pc = ctx.spc;
    }
    void on_untranslated_call(Context&, Memory&, uint32_t) override {}
    void on_cannot_resume(Context&, Memory&, uint32_t) override {}
    bool in_interrupt() const override { return interrupt; }
};

class Interp : public ::testing::Test {
protected:
    Interp() : mem(std::make_unique<test::FlatMemory>()) {
        write_fpscr(ctx, 0);
        ctx.cycle_limit = ~uint64_t{0};
        ctx.pc = CODE;
    }
    ~Interp() override {
        set_hooks(nullptr);
        set_host_fp_mode(0);
    }

    void code(std::initializer_list<uint16_t> words, uint32_t at = CODE) {
        for (uint16_t w : words) {
            mem->poke16(at, w);
            at += 2;
        }
    }
    void poke32(uint32_t addr, uint32_t v) {
        mem->poke16(addr, static_cast<uint16_t>(v));
        mem->poke16(addr + 2, static_cast<uint16_t>(v >> 16));
    }
    int run(uint32_t stop, uint64_t max_steps = 0) {
        limits.max_steps = max_steps;
        return run_interpreter(ctx, *mem, stop, limits, &stats);
    }
    // Runs `words` to the end: a BRA to the stop address follows them.
    void run_words(std::initializer_list<uint16_t> words) {
        code(words);
        const uint32_t end = CODE + 2 * static_cast<uint32_t>(words.size());
        code({0xAFFE, 0x0009}, end);  // bra end (itself) ; nop
        ASSERT_EQ(run(end), INTERP_STOPPED);
    }
    std::string error_of(uint32_t stop) {
        try {
            run(stop, 1000);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
    uint32_t fr_bits(unsigned i) const { return std::bit_cast<uint32_t>(ctx.fr[i]); }

    std::unique_ptr<test::FlatMemory> mem;
    Context ctx{};
    InterpLimits limits;
    InterpStats stats;
    FakeMachine machine;
};

}  // namespace zarn::sh4::interp_test
