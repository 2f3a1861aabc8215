/* Guest side of the machine test: the timer unit's channel 0 and the sync
 * generator's vblank drive two counters through interrupt handlers, then a
 * TRAPA, a task switch out of an interrupt handler, and a TRAPA inside an
 * interrupt handler. The host reads `results` when the program halts. */
typedef unsigned int u32;
typedef unsigned short u16;

#define REG32(a) (*(volatile u32*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG8(a) (*(volatile unsigned char*)(a))

#define TSTR 0xFFD80004
#define TCOR0 0xFFD80008
#define TCNT0 0xFFD8000C
#define TCR0 0xFFD80010
#define IPRA 0xFFD00004
#define ISTNRM 0x005F6900
#define IML6NRM 0x005F6930
#define VBLANK_IN (1u << 3)

#define INTEVT_TUNI0 0x400
#define INTEVT_IRL6 0x320

void machine_trapa21(void);
void machine_trapa22(void);
void machine_enable_interrupts(void);
void machine_task_b(void);

struct Results {
    u32 tmu_count;
    u32 vblank_count;
    u32 trap_count;
    u32 trap_tra;
    u32 trap_spc;
    u32 trap_return_spc;  /* where the trap handler sent the RTE */
    u32 switched;         /* task B ran after the switching RTE */
    u32 switch_spc;       /* the interrupted pc that task B replaced */
    u32 nested_tra;       /* TRA seen by the trap taken inside the irq handler */
    u32 nested_done;      /* the irq handler went on after its inner trap */
    u32 other_irqs;
    u32 done;
} volatile results;

static volatile u32 mode;

/* Conditions over volatile objects use & rather than &&: sh4 gcc 12 at -O2
 * drops the second volatile read of such a short-circuit condition. */  /* 0 counting, 1 switch at the next tick, 2 trap inside the next tick */
static volatile u32 resume_here;

u32 on_trap(u32 tra, u32 spc) {
    results.trap_count++;
    results.trap_tra = tra;
    results.trap_spc = spc;
    /* SPC is the TRAPA itself: returning to it goes on behind it. */
    results.trap_return_spc = spc;
    return spc;
}

static void task_b(void) {
    results.switched = 1;
    for (;;) {
        u32 m = mode;
        u32 done = results.nested_done;
        if ((m == 2) & (done != 0)) break;
    }
    results.done = 1;
    __asm__ volatile("mov.l 1f, r0\n jmp @r0\n nop\n .align 2\n1: .long machine_halt" ::: "r0");
}

u32 on_irq(u32 intevt, u32 spc) {
    if (intevt == INTEVT_TUNI0) {
        REG16(TCR0) = REG16(TCR0) & ~0x100; /* UNF is write-zero-to-clear */
        results.tmu_count++;
        if (mode == 1) {
            mode = 2;
            results.switch_spc = spc;
            return (u32)task_b; /* a task switch: RTE somewhere else */
        }
        u32 nested = results.nested_done;
        if ((mode == 2) & (nested == 0)) {
            u32 saved_spc, saved_ssr;
            __asm__ volatile("stc spc, %0\n stc ssr, %1" : "=r"(saved_spc), "=r"(saved_ssr));
            machine_trapa22();
            results.nested_tra = results.trap_tra;
            __asm__ volatile("ldc %0, spc\n ldc %1, ssr" ::"r"(saved_spc), "r"(saved_ssr));
            results.nested_done = 1;
        }
        return spc;
    }
    u32 status = intevt == INTEVT_IRL6 ? REG32(ISTNRM) : 0;
    if (status & VBLANK_IN) {
        REG32(ISTNRM) = VBLANK_IN; /* write-one-to-clear */
        results.vblank_count++;
        return spc;
    }
    results.other_irqs++;
    return spc;
}

int main(void) {
    REG16(IPRA) = 0x2000;   /* TMU0 at level 2 */
    REG32(IML6NRM) = VBLANK_IN;
    REG16(TCR0) = 0x0020;   /* underflow interrupt on, clock / 4 */
    REG32(TCOR0) = 1000;
    REG32(TCNT0) = 1000;
    REG8(TSTR) = 1;
    machine_enable_interrupts();

    for (;;) {
        u32 ticks = results.tmu_count;
        u32 frames = results.vblank_count;
        if ((ticks >= 20) & (frames >= 2)) break;
    }
    machine_trapa21();
    mode = 1;
    for (;;) {
        /* the switching RTE leaves this loop for task_b */
    }
}
