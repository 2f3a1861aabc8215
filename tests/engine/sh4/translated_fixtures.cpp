// The shape of every body: note pr, check the budget with pc = the entry, then
// dispatch on the entry (0 is the main entry, the only one that checks its RTS
// against the pr it noted). Costs are added where a block ends.
#include "translated_fixtures.h"

#include "engine/sh4/function.h"
#include "engine/sh4/helpers.h"
#include "engine/sh4/runtime.h"

namespace zarn::test::fixtures {

using sh4::Context;

HookState hook_state;

namespace {

// The port's hooks of HOOKED.
bool pre_hook(Context&, Memory&) {
    ++hook_state.pre_calls;
    return hook_state.pre_answer;
}
void post_hook(Context&, Memory&) {
    ++hook_state.post_calls;
}

inline void check_budget(Context& ctx, Memory& mem, uint32_t pc) {
    if (ctx.cycles >= ctx.cycle_limit) {
        ctx.pc = pc;
        sh4::on_budget(ctx, mem);
    }
}

inline void return_from(Context& ctx, Memory& mem, bool main_entry, uint32_t entry_pr) {
    if (main_entry && ctx.pr != entry_pr) sh4::non_local_return(ctx, mem, ctx.pr);
}

}  // namespace

// 0c026cf2  rts
// 0c026cf4  nop
void leaf_body(Context& ctx, Memory& mem, uint32_t entry) {
    const uint32_t entry_pr = ctx.pr;
    check_budget(ctx, mem, entry ? entry : LEAF);
    switch (entry) {
        case 0:
        case LEAF:
            break;
        default:
            return sh4::cannot_resume(ctx, mem, entry);
    }
    ctx.cycles += 2;
    return_from(ctx, mem, entry == 0, entry_pr);
}

void leaf_entry(Context& ctx, Memory& mem) {
    leaf_body(ctx, mem, 0);
}

// 0c010080  rts
// 0c010082  mov #1,r0
void callee_body(Context& ctx, Memory& mem, uint32_t entry) {
    const uint32_t entry_pr = ctx.pr;
    check_budget(ctx, mem, entry ? entry : CALLEE);
    switch (entry) {
        case 0:
        case CALLEE:
            break;
        default:
            return sh4::cannot_resume(ctx, mem, entry);
    }
    ctx.r[0] = 1;
    ctx.cycles += 2;
    return_from(ctx, mem, entry == 0, entry_pr);
}

void callee_entry(Context& ctx, Memory& mem) {
    callee_body(ctx, mem, 0);
}

// 0c010084  sts.l pr,@-r15
// 0c010086  bsr 0c010080      (copied in)
// 0c010088  nop
// 0c01008a  jsr @r5           (target known only at run time)
// 0c01008c  nop
// 0c01008e  bsr 0c026cf2      (a known start: a direct host call)
// 0c010090  nop
// 0c010092  lds.l @r15+,pr
// 0c010094  rts
// 0c010096  nop
void caller_body(Context& ctx, Memory& mem, uint32_t entry) {
    const uint32_t entry_pr = ctx.pr;
    const bool main_entry = entry == 0;
    check_budget(ctx, mem, main_entry ? CALLER : entry);
    switch (entry) {
        case 0:
        case 0x0c010084:
            goto b_0c010084;
        case 0x0c01008a:
            goto b_0c01008a;
        case 0x0c01008e:
            goto b_0c01008e;
        case 0x0c010092:
            goto b_0c010092;
        default:
            return sh4::cannot_resume(ctx, mem, entry);
    }
b_0c010084:
    ctx.r[15] -= 4;
    sh4::guest_write32(mem, ctx.r[15], ctx.pr);
    ctx.pr = 0x0c01008a;
    ctx.cycles += 3;
    // The copy of 0c010080 keeps its entry check and returns only to its own call.
    check_budget(ctx, mem, CALLEE);
    ctx.r[0] = 1;
    ctx.cycles += 2;
    if (ctx.pr != 0x0c01008a) sh4::non_local_return(ctx, mem, ctx.pr);
b_0c01008a:
    ctx.pc = 0x0c01008a;
    ctx.pr = 0x0c01008e;
    ctx.cycles += 2;
    sh4::call_guest(ctx, mem, ctx.r[5]);
b_0c01008e:
    ctx.pc = 0x0c01008e;
    ctx.pr = 0x0c010092;
    ctx.cycles += 2;
    leaf_entry(ctx, mem);
b_0c010092:
    ctx.pr = sh4::guest_read32(mem, ctx.r[15]);
    ctx.r[15] += 4;
    ctx.cycles += 3;
    return_from(ctx, mem, main_entry, entry_pr);
}

void caller_entry(Context& ctx, Memory& mem) {
    caller_body(ctx, mem, 0);
}

// 0c010000  mov #0,r0
// 0c010002  add #1,r0
// 0c010004  cmp/eq r4,r0
// 0c010006  bf 0c010002       (a back-edge: checks the budget)
// 0c010008  rts
// 0c01000a  nop
void count_loop_body(Context& ctx, Memory& mem, uint32_t entry) {
    const uint32_t entry_pr = ctx.pr;
    const bool main_entry = entry == 0;
    check_budget(ctx, mem, main_entry ? COUNT_LOOP : entry);
    switch (entry) {
        case 0:
        case 0x0c010000:
            goto b_0c010000;
        case 0x0c010002:
            goto b_0c010002;
        default:
            return sh4::cannot_resume(ctx, mem, entry);
    }
b_0c010000:
    ctx.r[0] = 0;
    ctx.cycles += 1;
b_0c010002:
    ctx.r[0] += 1;
    ctx.t = ctx.r[0] == ctx.r[4];
    if (!ctx.t) {
        ctx.cycles += 4;  // a taken BF costs one more
        check_budget(ctx, mem, 0x0c010002);
        goto b_0c010002;
    }
    ctx.cycles += 3;
    ctx.cycles += 2;
    return_from(ctx, mem, main_entry, entry_pr);
}

void count_loop_entry(Context& ctx, Memory& mem) {
    count_loop_body(ctx, mem, 0);
}

// 0c010200  dt r1
// 0c010202  bt 0c010208
// 0c010204  jmp @r2           (through call_guest, as a tail call; pr unchanged)
// 0c010206  nop
// 0c010208  rts
// 0c01020a  nop
void jumper_body(Context& ctx, Memory& mem, uint32_t entry) {
    const uint32_t entry_pr = ctx.pr;
    const bool main_entry = entry == 0;
    check_budget(ctx, mem, main_entry ? JUMPER : entry);
    switch (entry) {
        case 0:
        case 0x0c010200:
            goto b_0c010200;
        case 0x0c010208:
            goto b_0c010208;
        default:
            return sh4::cannot_resume(ctx, mem, entry);
    }
b_0c010200:
    ctx.r[1] -= 1;
    ctx.t = ctx.r[1] == 0;
    if (ctx.t) {
        ctx.cycles += 3;
        goto b_0c010208;
    }
    ctx.pc = 0x0c010204;
    ctx.cycles += 4;
    return sh4::call_guest(ctx, mem, ctx.r[2]);
b_0c010208:
    ctx.cycles += 2;
    return_from(ctx, mem, main_entry, entry_pr);
}

void jumper_entry(Context& ctx, Memory& mem) {
    jumper_body(ctx, mem, 0);
}

// 0c010300  dt r1                 0c010320  dt r1
// 0c010302  bt 0c01030a           0c010322  bt 0c01032a
// 0c010304  lds r3,pr             0c010324  lds r7,pr
// 0c010306  rts                   0c010326  rts
// 0c010308  nop                   0c010328  nop
// 0c01030a  lds r6,pr             0c01032a  lds r6,pr
// 0c01030c  rts                   0c01032c  rts
// 0c01030e  nop                   0c01032e  nop
template <uint32_t START, int PR_SOURCE>
void ping_body(Context& ctx, Memory& mem, uint32_t entry) {
    const uint32_t entry_pr = ctx.pr;
    const bool main_entry = entry == 0;
    check_budget(ctx, mem, main_entry ? START : entry);
    switch (entry) {
        case 0:
        case START:
            break;
        case START + 0xa:
            goto done;
        default:
            return sh4::cannot_resume(ctx, mem, entry);
    }
    ctx.r[1] -= 1;
    ctx.t = ctx.r[1] == 0;
    if (ctx.t) {
        ctx.cycles += 3;
        goto done;
    }
    ctx.pr = ctx.r[PR_SOURCE];
    ctx.cycles += 5;
    return return_from(ctx, mem, main_entry, entry_pr);
done:
    ctx.pr = ctx.r[6];
    ctx.cycles += 3;
    return_from(ctx, mem, main_entry, entry_pr);
}

void pinger_entry(Context& ctx, Memory& mem) {
    ping_body<PINGER, 3>(ctx, mem, 0);
}
void ponger_entry(Context& ctx, Memory& mem) {
    ping_body<PONGER, 7>(ctx, mem, 0);
}

// 0c010400  fmov fr2,fr0          (with SZ = 1: fmov dr2,dr0)
// 0c010402  lds r1,fpscr
// 0c010404  fmov fr2,fr0
// 0c010406  rts
// 0c010408  nop
namespace {
inline void fmov_fr2_fr0(Context& ctx) {
    ctx.fr[0] = ctx.fr[2];
    if (ctx.fpscr & sh4::FPSCR_SZ) ctx.fr[1] = ctx.fr[3];
}
}  // namespace

void fmov_pair_body(Context& ctx, Memory& mem, uint32_t entry) {
    const uint32_t entry_pr = ctx.pr;
    check_budget(ctx, mem, entry ? entry : FMOV_PAIR);
    switch (entry) {
        case 0:
        case FMOV_PAIR:
            break;
        default:
            return sh4::cannot_resume(ctx, mem, entry);
    }
    fmov_fr2_fr0(ctx);
    sh4::write_fpscr(ctx, ctx.r[1]);
    fmov_fr2_fr0(ctx);
    ctx.cycles += 5;
    return_from(ctx, mem, entry == 0, entry_pr);
}

// Specialised for PR = SZ = 0 up to the first write of FPSCR.
void fmov_pair_variant(Context& ctx, Memory& mem) {
    const uint32_t entry_pr = ctx.pr;
    check_budget(ctx, mem, FMOV_PAIR);
    ctx.fr[0] = ctx.fr[2];
    sh4::write_fpscr(ctx, ctx.r[1]);
    fmov_fr2_fr0(ctx);
    ctx.cycles += 5;
    return_from(ctx, mem, true, entry_pr);
}

void fmov_pair_entry(Context& ctx, Memory& mem) {
    if (ctx.fpscr & (sh4::FPSCR_PR | sh4::FPSCR_SZ)) return fmov_pair_body(ctx, mem, 0);
    return fmov_pair_variant(ctx, mem);
}

// 0c010500  trapa #0x20
// 0c010502  trapa #0x21
// 0c010504  trapa #0x22
// 0c010506  trapa #0x23
// 0c010508  rts
// 0c01050a  nop
void traps_body(Context& ctx, Memory& mem, uint32_t entry) {
    const uint32_t entry_pr = ctx.pr;
    const bool main_entry = entry == 0;
    check_budget(ctx, mem, main_entry ? TRAPS : entry);
    switch (entry) {
        case 0:
        case 0x0c010500:
            goto b_0c010500;
        case 0x0c010502:
            goto b_0c010502;
        case 0x0c010504:
            goto b_0c010504;
        case 0x0c010506:
            goto b_0c010506;
        case 0x0c010508:
            goto b_0c010508;
        default:
            return sh4::cannot_resume(ctx, mem, entry);
    }
b_0c010500:
    ctx.pc = 0x0c010500;
    sh4::trapa(ctx, mem, 0x20);
    ctx.cycles += 1;
b_0c010502:
    ctx.pc = 0x0c010502;
    sh4::trapa(ctx, mem, 0x21);
    ctx.cycles += 1;
b_0c010504:
    ctx.pc = 0x0c010504;
    sh4::trapa(ctx, mem, 0x22);
    ctx.cycles += 1;
b_0c010506:
    ctx.pc = 0x0c010506;
    sh4::trapa(ctx, mem, 0x23);
    ctx.cycles += 1;
b_0c010508:
    ctx.cycles += 2;
    return_from(ctx, mem, main_entry, entry_pr);
}

void traps_entry(Context& ctx, Memory& mem) {
    traps_body(ctx, mem, 0);
}

// 0c000100  rte
// 0c000102  nop
void handler_body(Context& ctx, Memory& mem, uint32_t entry) {
    check_budget(ctx, mem, entry ? entry : HANDLER);
    switch (entry) {
        case 0:
        case HANDLER:
            break;
        default:
            return sh4::cannot_resume(ctx, mem, entry);
    }
    ctx.cycles += 2;
    ctx.pc = 0x0c000100;
    if (sh4::rte(ctx, mem)) return;
    sh4::non_local_return(ctx, mem, ctx.pc);  // rte has set pc to the restored SPC
}

void handler_entry(Context& ctx, Memory& mem) {
    handler_body(ctx, mem, 0);
}

// 0c019b00  add #1,r0
// 0c019b02  .word 0x3e99          (left out by the translator)
void untranslated_body(Context& ctx, Memory& mem, uint32_t entry) {
    check_budget(ctx, mem, entry ? entry : UNTRANSLATED);
    switch (entry) {
        case 0:
        case UNTRANSLATED:
            break;
        default:
            return sh4::cannot_resume(ctx, mem, entry);
    }
    ctx.r[0] += 1;
    sh4::unimplemented_instruction(ctx, 0x3e99, 0x0c019b02);
}

void untranslated_entry(Context& ctx, Memory& mem) {
    untranslated_body(ctx, mem, 0);
}

// 0c026ef4  add #1,r0
// 0c026ef6  rts
// 0c026ef8  nop
void hooked_body(Context& ctx, Memory& mem, uint32_t entry) {
    const uint32_t entry_pr = ctx.pr;
    check_budget(ctx, mem, entry ? entry : HOOKED);
    switch (entry) {
        case 0:
        case HOOKED:
            break;
        default:
            return sh4::cannot_resume(ctx, mem, entry);
    }
    ctx.r[0] += 1;
    ctx.cycles += 3;
    return_from(ctx, mem, entry == 0, entry_pr);
}

void hooked_entry(Context& ctx, Memory& mem) {
    if (pre_hook(ctx, mem)) return;
    hooked_body(ctx, mem, 0);
    post_hook(ctx, mem);  // skipped by any exception, NonLocalReturn included
}

// Hand-written functions registered like the BIOS emulation's system calls.
void syscall_entry(Context& ctx, Memory&) {
    ctx.r[0] = MARK_SYSCALL;
}
void vector_600_verified(Context& ctx, Memory&) {
    ctx.r[0] = MARK_VECTOR_600_VERIFIED;
}
void vector_600_plain(Context& ctx, Memory&) {
    ctx.r[0] = MARK_VECTOR_600_PLAIN;
}
void vector_60c(Context& ctx, Memory&) {
    ctx.r[0] = MARK_VECTOR_60C;
}
void verified_only(Context& ctx, Memory&) {
    ctx.r[0] = MARK_VERIFIED_ONLY;
}

namespace {

// In no particular order, as a translated table may be.
const sh4::TranslatedFunction TABLE[] = {
    {LEAF, leaf_entry, nullptr, 0, 0x0c026cf6, leaf_body},
    {CALLER, caller_entry, nullptr, 0, CALLER_END, caller_body},
    {CALLEE, callee_entry, nullptr, 0, 0x0c010084, callee_body},
    {COUNT_LOOP, count_loop_entry, nullptr, 0, 0x0c01000c, count_loop_body},
    {JUMPER, jumper_entry, nullptr, 0, 0x0c01020c, jumper_body},
    {PINGER, pinger_entry, nullptr, 0, 0x0c010310, ping_body<PINGER, 3>},
    {PONGER, ponger_entry, nullptr, 0, 0x0c010330, ping_body<PONGER, 7>},
    {FMOV_PAIR, fmov_pair_entry, nullptr, 0, 0x0c01040a, fmov_pair_body},
    {TRAPS, traps_entry, nullptr, 0, 0x0c01050c, traps_body},
    {HANDLER, handler_entry, nullptr, 0, 0x0c000104, handler_body},
    {UNTRANSLATED, untranslated_entry, nullptr, 0, 0x0c019b04, untranslated_body},
    {HOOKED, hooked_entry, nullptr, 0, 0x0c026efa, hooked_body},
    {SYSCALL_P1, syscall_entry, nullptr, 0, 0, nullptr},
    {VECTOR_60C, vector_60c, nullptr, 0, VECTOR_END, nullptr},
    {VECTOR_600, vector_600_plain, nullptr, 0, 0, nullptr},
    {VECTOR_600, vector_600_verified, VECTOR_600_WORDS, 2, VECTOR_END, nullptr},
    {VERIFIED_ONLY, verified_only, VERIFIED_ONLY_WORDS, 1, 0x0c000710, nullptr},
};

const bool registered = [] {
    sh4::register_functions(TABLE, sizeof TABLE / sizeof TABLE[0]);
    return true;
}();

}  // namespace

}  // namespace zarn::test::fixtures
