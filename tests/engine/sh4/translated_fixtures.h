// Hand-written translated functions that follow the translated-function
// contract exactly as a translator emits it. Each one carries the guest code
// it stands for. They register themselves from a static initialiser, like a
// translated program.
#pragma once

#include <cstdint>

#include "engine/memory.h"
#include "engine/sh4/context.h"

namespace zarn::test::fixtures {

// Guest addresses (29-bit).
constexpr uint32_t LEAF = 0x0c026cf2;    // rts / nop
constexpr uint32_t CALLEE = 0x0c010080;  // rts / mov #1,r0
constexpr uint32_t CALLER = 0x0c010084;  // copies CALLEE, calls @r5, calls LEAF
constexpr uint32_t CALLER_AFTER_JSR = 0x0c01008e;
constexpr uint32_t CALLER_END = 0x0c010098;
constexpr uint32_t COUNT_LOOP = 0x0c010000;  // counts r0 up to r4
constexpr uint32_t COUNT_LOOP_HEAD = 0x0c010002;
constexpr uint32_t JUMPER = 0x0c010200;        // dt r1, then jmp @r2 until r1 is 0
constexpr uint32_t PINGER = 0x0c010300;        // dt r1, then rts to r3 (to r6 when r1 is 0)
constexpr uint32_t PONGER = 0x0c010320;        // the same with r7 in place of r3
constexpr uint32_t FMOV_PAIR = 0x0c010400;     // fmov, lds r1,fpscr, fmov: has a PR=SZ=0 variant
constexpr uint32_t TRAPS = 0x0c010500;         // trapa #0x20 .. #0x23
constexpr uint32_t HANDLER = 0x0c000100;       // rte / nop
constexpr uint32_t UNTRANSLATED = 0x0c019b00;  // add #1,r0 / .word 0x3e99
constexpr uint32_t HOOKED = 0x0c026ef4;        // add #1,r0 / rts / nop, with a pre- and a post-hook
constexpr uint32_t SYSCALL_P1 = 0x8c001000;    // hand-written, no extent, no body: r0 = 0x600d
// Two records start at 0x0c000600: one used while memory holds its verify
// words, one without words and without extent. 0x0c00060c nests inside.
constexpr uint32_t VECTOR_600 = 0x0c000600;
constexpr uint32_t VECTOR_60C = 0x0c00060c;
constexpr uint32_t VECTOR_END = 0x0c000644;
constexpr uint32_t VERIFIED_ONLY = 0x0c000700;  // only a record with verify words
constexpr uint16_t VECTOR_600_WORDS[2] = {0x0009, 0x000b};
constexpr uint16_t VERIFIED_ONLY_WORDS[1] = {0xaaaa};
// The vector functions and SYSCALL_P1 leave these in r0.
constexpr uint32_t MARK_VECTOR_600_VERIFIED = 1, MARK_VECTOR_600_PLAIN = 2, MARK_VECTOR_60C = 3,
                   MARK_VERIFIED_ONLY = 4, MARK_SYSCALL = 0x600d;

// What the port's hooks of HOOKED do, set by a test.
struct HookState {
    bool pre_answer = false;
    int pre_calls = 0;
    int post_calls = 0;
};
extern HookState hook_state;

void leaf_entry(sh4::Context& ctx, Memory& mem);
void leaf_body(sh4::Context& ctx, Memory& mem, uint32_t entry);
void caller_body(sh4::Context& ctx, Memory& mem, uint32_t entry);
void count_loop_body(sh4::Context& ctx, Memory& mem, uint32_t entry);
void hooked_body(sh4::Context& ctx, Memory& mem, uint32_t entry);
void fmov_pair_entry(sh4::Context& ctx, Memory& mem);
void fmov_pair_body(sh4::Context& ctx, Memory& mem, uint32_t entry);

}  // namespace zarn::test::fixtures
