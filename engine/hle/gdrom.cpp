// The BIOS's GD-ROM system call: the command queue, the high-level commands
// and the paced sector transfer.
#include "engine/hle/gdrom.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/gdrom/disc.h"
#include "engine/hle/bios.h"
#include "engine/holly/intc.h"
#include "engine/sh4/helpers.h"
#include "engine/switches.h"
#include "engine/system.h"

namespace zarn::hle {

namespace {

constexpr uint32_t FAILED = 0xFFFFFFFF;
constexpr uint64_t GDROM_CYCLES = 300;
constexpr uint32_t MISC_SET = 0xFFFFFFFF;  // R6 selecting the other set of functions

// Functions of the GD-ROM call, selected by R7.
enum Function : uint32_t {
    SEND = 0,
    CHECK = 1,
    MAIN_LOOP = 2,
    INIT = 3,
    CHECK_DRIVE = 4,
    TRANSFER_END = 5,
    STREAM_6 = 6,
    STREAM_7 = 7,
    ABORT = 8,
    RESET = 9,
    FUNCTION_10 = 10,
    FUNCTION_11 = 11,
    STREAM_12 = 12,
    STREAM_13 = 13,
};

constexpr uint32_t DRIVE_DISC = 1;
constexpr uint32_t DRIVE_NO_DISC = 7;

constexpr uint32_t TOC_BYTES = sizeof(gdrom::Toc);
constexpr uint32_t MODE_BYTES = 10;
constexpr uint32_t SUBCODE_MAX = 100;
constexpr uint32_t SESSION_BYTES = 6;
constexpr char DRIVE_VERSION[] = "GDC Version 1.10 1999-03-31 ";

// The argument is the whole of what is left, not one step's share. A last step is charged by the
// sector; while more than a step's worth remains, the delay is the fixed long one.
uint64_t read_delay(uint32_t sectors) {
    if (sectors == 0) return GDROM_EMPTY_READ_DELAY;
    if (sectors <= GDROM_SECTORS_PER_STEP) return sectors * GDROM_CYCLES_PER_SECTOR;
    return GDROM_LONG_STEP;
}

}  // namespace

// Runs the events due up to the guest's own cycle count, which may be ahead of the scheduler. This
// can fire transfer_step() and change the request's state, so callers do it before they look at
// that state.
void Bios::catch_up(const sh4::Context& ctx) {
    if (system->scheduler.now < ctx.cycles) system->scheduler.run_until(ctx.cycles);
}

void Bios::gdrom(sh4::Context& ctx, Memory& mem) {
    // Charged before anything else, so that catch_up() counts it and a guest that does nothing but
    // poll still moves time forward.
    ctx.cycles += GDROM_CYCLES;
    GdromState& g = gdrom_state;
    // R6 is tested first, and R7 is not looked at for this set. The answer is 0 while the drive is
    // idle or busy, and failure once a finished request waits to be collected.
    if (ctx.r[6] == MISC_SET) {
        count("misc");
        ctx.r[0] = g.state == GDROM_IDLE || g.state == GDROM_BUSY ? 0 : FAILED;
        return;
    }
    count("gdrom");
    const uint32_t function = ctx.r[7];
    const uint32_t r4 = ctx.r[4];
    const uint32_t r5 = ctx.r[5];
    const bool trace = switches::trace_gdrom();
    // A handler may leave by an exception. The trace line is still printed, with R0 as it stood,
    // and the exception goes on to the caller.
    try {
        switch (function) {
            case SEND:
                queue_command(ctx, mem);
                break;
            case CHECK:
                catch_up(ctx);
                // Only the latest request is remembered; an older id gets 0 and its buffer is left
                // alone.
                if (r4 != g.request_id) {
                    ctx.r[0] = 0;
                    break;
                }
                if (r5 != 0) {
                    for (uint32_t i = 0; i < 4; ++i) sh4::guest_write32(mem, r5 + 4 * i, g.result[i]);
                }
                ctx.r[0] = static_cast<uint32_t>(g.state);
                // The end of a request is reported once. This also frees the drive, as
                // queue_command() refuses new work until the state is idle again.
                if (g.state == GDROM_COMPLETE || g.state == GDROM_ERROR) g.state = GDROM_IDLE;
                break;
            case MAIN_LOOP:
                if (g.state == GDROM_BUSY) {
                    catch_up(ctx);
                    // The state is tested again because catching up may have just finished a read.
                    // For a read still under way, process_command() changes nothing.
                    if (g.state == GDROM_BUSY) process_command(mem);
                }
                ctx.r[0] = 0;
                break;
            case INIT:
                g.reset();
                ctx.r[0] = 0;
                break;
            case CHECK_DRIVE:
                catch_up(ctx);
                // Two words go to the guest: the drive status, then the disc type, which is 0
                // without a disc.
                sh4::guest_write32(mem, r4, disc ? DRIVE_DISC : DRIVE_NO_DISC);
                sh4::guest_write32(mem, r4 + 4, disc ? disc->disc_type : 0);
                ctx.r[0] = 0;
                break;
            case TRANSFER_END:
                // Takes back the interrupt that transfer_step() or fail_read() raised at the end
                // of a read.
                system->holly_intc.clear(static_cast<uint32_t>(holly::Irq::gdrom_done));
                ctx.r[0] = 0;
                break;
            case STREAM_6:
            case STREAM_7:
            case STREAM_12:
            case STREAM_13:
                count("gdrom.streaming_unsupported");
                ctx.r[0] = FAILED;
                break;
            case ABORT:
                if (r4 != g.request_id) {
                    ctx.r[0] = FAILED;
                    break;
                }
                // Sectors already copied stay in guest memory. The event is disarmed and no
                // interrupt is raised. The request id is kept, so a later check with it reports an
                // idle drive.
                g.remaining = 0;
                system->scheduler.schedule(event, sched::NOT_ARMED);
                g.state = GDROM_IDLE;
                ctx.r[0] = 0;
                break;
            case RESET:
                // The timer is not touched: an event still armed finds the state idle and returns
                // without copying.
                g.state = GDROM_IDLE;
                g.request_id = 0xFFFFFFFF;
                ctx.r[0] = 0;
                break;
            case FUNCTION_10:
            case FUNCTION_11:
                ctx.r[0] = 0;
                break;
            default:
                count("gdrom.unknown_fn");
                ctx.r[0] = FAILED;
                break;
        }
    } catch (...) {
        if (trace) trace_gdrom(function, r4, r5, ctx.r[0], mem);
        throw;
    }
    if (trace) trace_gdrom(function, r4, r5, ctx.r[0], mem);
}

// Only records the request; the work begins when the guest calls the main loop. R0 receives the
// new id, or 0 when the drive is busy or an earlier result has not been collected.
void Bios::queue_command(sh4::Context& ctx, Memory& mem) {
    GdromState& g = gdrom_state;
    if (g.state != GDROM_IDLE) {
        ctx.r[0] = 0;
        return;
    }
    g.command = ctx.r[4];
    const uint32_t params = ctx.r[5];
    // The parameters are copied now, so the guest may reuse its block straight after the call. A
    // null pointer gives four zeros.
    for (uint32_t i = 0; i < 4; ++i) g.params[i] = params ? sh4::guest_read32(mem, params + 4 * i) : 0;
    // Both counters at zero mark a read that has not started, which process_command() tests for.
    // They also make an event left over from an earlier read return at once.
    g.remaining = 0;
    g.total = 0;
    std::fill(std::begin(g.result), std::end(g.result), 0);
    g.state = GDROM_BUSY;
    g.request_id = g.next_request_id++;
    ctx.r[0] = g.request_id;
}

// Cases that break out of the switch end as complete. Those that return have set the state
// themselves or, for a read, leave it busy for the transfer event to finish. No interrupt is
// raised here, whatever the outcome.
void Bios::process_command(Memory& mem) {
    GdromState& g = gdrom_state;
    const uint32_t* p = g.params;
    switch (g.command) {
        case GDROM_CMD_PIOREAD:
        case GDROM_CMD_DMAREAD:
            if (p[1] == 0) {
                // Nothing to transfer: the request ends at once.
                g.result[2] = 0;
                g.state = GDROM_COMPLETE;
            } else if (g.remaining == 0 && g.total == 0) {
                // Reached once per request. The guest calls the main loop again and again during a
                // transfer, and a second start would send the read back to its first sector.
                start_read();
            }
            return;
        case GDROM_CMD_GETTOC: {
            gdrom::Toc toc;
            if (disc) {
                disc->build_toc(static_cast<int>(p[0]), toc);
            } else {
                // Without a disc the guest gets a table of all ones, and the command still
                // completes.
                toc.fill(0xFFFFFFFF);
            }
            for (uint32_t i = 0; i < toc.size(); ++i) sh4::guest_write32(mem, p[1] + 4 * i, toc[i]);
            g.result[2] = TOC_BYTES;
            break;
        }
        // These commands are counted and then complete at once, with nothing else done.
        case 20:
        case 21:
        case 22:
        case 23:
        case 27:
        case 32:
        case 33:
            // Audio playback and its controls.
            count("gdrom.cdda");
            break;
        case GDROM_CMD_STOP:
            g.remaining = 0;
            break;
        case GDROM_CMD_GETMODE:
            for (uint32_t i = 0; i < 4; ++i) sh4::guest_write32(mem, p[0] + 4 * i, g.mode[i]);
            g.result[2] = MODE_BYTES;
            break;
        case GDROM_CMD_SETMODE:
            // The four parameter words are themselves the new mode, not a pointer to it; GETMODE
            // hands them back.
            std::copy(p, p + 4, g.mode);
            g.result[2] = MODE_BYTES;
            break;
        case GDROM_CMD_GETSCD: {
            // A request for 200 bytes is cut to 100, and the reported size follows the cut.
            const uint32_t n = std::min(p[1], SUBCODE_MAX);
            for (uint32_t i = 0; i < n; ++i) sh4::guest_write8(mem, p[2] + i, 0);
            // Byte 1 is written only when the guest asked for at least two bytes, so its buffer is
            // not overrun.
            if (p[1] >= 2) sh4::guest_write8(mem, p[2] + 1, 1);
            g.result[2] = n;
            break;
        }
        case GDROM_CMD_GETSES: {
            // These defaults, track 1 and the disc's first address, also answer for a missing disc
            // or a session the cases below do not cover.
            uint32_t track = 1;
            uint32_t fad = gdrom::FAD_OFFSET;
            if (disc && p[0] == 2 && disc->tracks.size() >= 3) {
                track = 3;
                // The list counts from zero, so index 2 is track 3.
                fad = disc->tracks[2].start + gdrom::FAD_OFFSET;
            } else if (disc && p[0] == 0) {
                // Session 0 asks about the whole disc: the reply carries the number of tracks and
                // the address where the disc ends.
                track = static_cast<uint32_t>(disc->tracks.size()) & 0xFF;
                fad = disc->end_lba() + gdrom::FAD_OFFSET;
            }
            // The address goes out high byte first: 0xB05E becomes 00, B0, 5E.
            const uint8_t reply[SESSION_BYTES] = {1,
                                                  0,
                                                  static_cast<uint8_t>(track),
                                                  static_cast<uint8_t>(fad >> 16),
                                                  static_cast<uint8_t>(fad >> 8),
                                                  static_cast<uint8_t>(fad)};
            for (uint32_t i = 0; i < SESSION_BYTES; ++i) sh4::guest_write8(mem, p[1] + i, reply[i]);
            g.result[2] = SESSION_BYTES;
            break;
        }
        case GDROM_CMD_GETVER:
            // Fifteen characters of the version text, then the byte 2.
            for (uint32_t i = 0; i < 15; ++i) {
                sh4::guest_write8(mem, p[0] + i, static_cast<uint8_t>(DRIVE_VERSION[i]));
            }
            // The fifteen characters stop at "GDC Version 1.1", so the reply takes 16 bytes with
            // this one.
            sh4::guest_write8(mem, p[0] + 15, 2);
            break;
        default:
            count("gdrom.unknown_cmd");
            g.result[0] = GDROM_ILLEGAL_REQUEST;
            g.state = GDROM_ERROR;
            // Returns past the line that would mark the request complete.
            return;
    }
    g.state = GDROM_COMPLETE;
}

void Bios::start_read() {
    GdromState& g = gdrom_state;
    // The guest gives a frame address in the low 24 bits, while the disc is read by sector number,
    // which is lower by FAD_OFFSET.
    g.lba = (g.params[0] & 0xFFFFFF) - gdrom::FAD_OFFSET;
    g.remaining = g.total = g.params[1];
    g.destination = g.params[2];
    g.result[2] = g.result[3] = 0;
    // No sector is copied yet; the first ones arrive when the event fires. A nonzero total also
    // tells process_command() that the read has started.
    system->scheduler.schedule(event, read_delay(g.total));
}

// The read ends at a sector the drive cannot deliver: the guest sees the error
// state with the sense key and the bytes that did arrive.
void Bios::fail_read(uint32_t error, uint32_t done) {
    GdromState& g = gdrom_state;
    count("gdrom.read_miss");
    g.remaining = 0;
    g.result[0] = error;
    // Counts only sectors that reached the guest: failing on the fourth leaves done at 3, so 6144
    // bytes.
    g.result[2] = done * gdrom::USER_DATA_SIZE;
    g.state = GDROM_ERROR;
    // A failed read raises the same interrupt as a finished one, so a guest waiting for it wakes
    // and can find the error state.
    system->holly_intc.raise(static_cast<uint32_t>(holly::Irq::gdrom_done));
}

// Moves up to GDROM_SECTORS_PER_STEP sectors, then either finishes the request or arms itself for
// the next step. Position and destination are kept in gdrom_state between firings.
void Bios::transfer_step() {
    GdromState& g = gdrom_state;
    // The request may have been aborted, reset or replaced since the event was armed.
    if (g.state != GDROM_BUSY || g.remaining == 0) return;
    mem::ConsoleMemory& mem = system->memory;
    const bool observed = write_observed();
    const uint32_t n = std::min(g.remaining, GDROM_SECTORS_PER_STEP);
    uint8_t sector[gdrom::USER_DATA_SIZE];
    for (uint32_t i = 0; i < n; ++i) {
        // remaining drops only after the loop, so i is added. With a total of 40, 24 remaining and
        // i = 3, 19 sectors have already arrived.
        const uint32_t done = g.total - g.remaining + i;
        ++sectors_read;
        // Tested for each sector, so a read whose disc is gone ends in an error and not in a null
        // access.
        if (!disc) return fail_read(GDROM_NOT_READY, done);
        if (!disc->read_user_data(g.lba, sector)) return fail_read(GDROM_MEDIUM_ERROR, done);
        // The direct copy needs the whole sector inside main RAM and nobody following single
        // stores.
        if (mem::in_main_ram(g.destination, sizeof sector) && !observed) {
            std::memcpy(mem.ram.get() + (g.destination & mem::RAM_OFFSET_MASK), sector, sizeof sector);
        } else {
            // Register blocks, observers and mirrors see the sector as guest stores.
            for (uint32_t w = 0; w < sizeof sector; w += 4) {
                uint32_t word;
                std::memcpy(&word, sector + w, 4);
                sh4::guest_write32(mem, g.destination + w, word);
            }
        }
        ++g.lba;
        g.destination += gdrom::USER_DATA_SIZE;
    }
    g.remaining -= n;
    // Kept current after each step, so a check during the transfer sees how many bytes have
    // arrived.
    g.result[2] = (g.total - g.remaining) * gdrom::USER_DATA_SIZE;
    if (g.remaining == 0) {
        g.state = GDROM_COMPLETE;
        system->holly_intc.raise(static_cast<uint32_t>(holly::Irq::gdrom_done));
    } else {
        // The delay shrinks to a per-sector one when the rest fits into one step.
        system->scheduler.schedule(event, read_delay(g.remaining));
    }
}

void Bios::trace_gdrom(uint32_t function, uint32_t r4, uint32_t r5, uint32_t r0, Memory& mem) {
    const GdromState& g = gdrom_state;
    // Printed after the call has run. A check that collects a finished request therefore shows the
    // end state in r0 but an idle status in the brackets.
    std::fprintf(stderr,
                 "gdrom fn %2u r4 %08x r5 %08x -> r0 %08x  [status %d cmd %u remaining %u total %u req %u]",
                 function, r4, r5, r0, g.state, g.command, g.remaining, g.total, g.request_id);
    // The guest's buffer is read back to show what the call left there; a null pointer is skipped.
    if (function == CHECK_DRIVE && r4 != 0) {
        std::fprintf(stderr, " drv %u type %u", sh4::guest_read32(mem, r4), sh4::guest_read32(mem, r4 + 4));
    } else if (function == CHECK && r5 != 0) {
        std::fprintf(stderr, " res %u %u %u %u", sh4::guest_read32(mem, r5), sh4::guest_read32(mem, r5 + 4),
                     sh4::guest_read32(mem, r5 + 8), sh4::guest_read32(mem, r5 + 12));
    } else if (function == SEND && r5 != 0) {
        std::fprintf(stderr, " params %08x %08x %08x %08x", sh4::guest_read32(mem, r5),
                     sh4::guest_read32(mem, r5 + 4), sh4::guest_read32(mem, r5 + 8),
                     sh4::guest_read32(mem, r5 + 12));
    }
    std::fputc('\n', stderr);
}

}  // namespace zarn::hle
