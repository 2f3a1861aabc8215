/*
 * Issues the GD-ROM system calls straight from host code and checks replies, guest memory,
 * scheduler times and counters. A request is queued by function 0, started by function 2 and
 * looked up by function 1, with parameters, result words and replies passing through fixed guest
 * buffers. Sector reads go on after the main-loop call in scheduled firings, so those tests move
 * time forward, either through the cycles that checks cost or by running the scheduler themselves.
 * Checking a finished request also returns the queue to idle, which is what lets one test send
 * many commands in a row.
 */
#include "engine/hle/gdrom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/hle/bios.h"
#include "engine/holly/intc.h"
#include "engine/sh4/helpers.h"
#include "machine.h"
#include "support/switches.h"

namespace {

using namespace zarn::hle;
using hle_test::Machine;
using hle_test::MemDisc;

// Minus one in a guest register: the error answer of a call, the request id a reset leaves behind
// and, passed in r6, the selector of the miscellany set.
constexpr uint32_t FAILED = 0xFFFFFFFF;
constexpr uint32_t PARAMS = 0x8C300000;
constexpr uint32_t RESULT = 0x8C300100;
// Placed behind the parameter and result blocks because replies can be long: a table of contents
// takes 408 bytes, more than the 0x100 that separate those blocks.
constexpr uint32_t REPLY = 0x8C300200;
constexpr uint32_t DEST = 0x8C400000;
constexpr uint32_t IRQ_GDROM = static_cast<uint32_t>(zarn::holly::Irq::gdrom_done);

// A machine with a small disc in it. Sector i of a track is filled from seed + i, and the seeds
// lie further apart than the tracks are long, so no two sectors share a seed and data from the
// wrong sector shows up as a mismatch. The BIOS holds a plain pointer to the member disc; a test
// sets it to null to take the disc out.
struct Drive : Machine {
    Drive() {
        // Data at 0, audio behind it, the high-density data track at 45,000.
        disc.add_track(1, 0, 40, true, 100);
        disc.add_track(2, 190, 10, false, 200);
        disc.add_track(3, 45000, 30, true, 300);
        bios.disc = &disc;
    }
    // Pads a short list with zeros to the four words written at PARAMS, so nothing is left over
    // from an earlier command. Returns the request id, or 0 when another request is still busy.
    uint32_t send(uint32_t command, std::vector<uint32_t> params = {}) {
        params.resize(4);
        for (uint32_t i = 0; i < 4; ++i) write32(PARAMS + 4 * i, params[i]);
        return gdrom(0, command, PARAMS);
    }
    // Besides returning the state, the call writes result words to RESULT: word 0 carries the
    // sense key of a failure, word 2 the number of bytes delivered. Read them with result() before
    // the next check overwrites them.
    int32_t check(uint32_t id) { return static_cast<int32_t>(gdrom(1, id, RESULT)); }
    uint32_t result(uint32_t word) { return read32(RESULT + 4 * word); }
    void main_loop() { gdrom(2); }
    // Sends, runs one main-loop step and checks: the command's final state.
    int32_t run(uint32_t command, std::vector<uint32_t> params = {}) {
        const uint32_t id = send(command, std::move(params));
        main_loop();
        // This check consumes the final state and leaves the queue idle for the next run(). It
        // suits commands that end within one main-loop step; a read that has sectors to fetch
        // would still be busy here.
        return check(id);
    }
    uint64_t due() const { return system.scheduler.due[bios.event]; }
    bool irq() const { return system.holly_intc.is_raised(IRQ_GDROM); }
    // Compares whole sectors with the disc's own copy. A count of 0 compares nothing, so the lba
    // need not exist then; otherwise a sector that is not on the disc makes at() throw.
    void expect_sectors(uint32_t dest, uint32_t lba, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(std::memcmp(ram(dest + 2048 * i), disc.sectors.at(lba + i).data(), 2048), 0) << lba + i;
        }
    }

    MemDisc disc;
};

TEST(GdromRequest, SendCheckAndMainLoopWalkTheStates) {
    Drive d;
    const uint32_t id = d.send(GDROM_CMD_GETVER, {REPLY});
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(d.send(GDROM_CMD_GETVER, {REPLY}), 0u);  // refused while busy
    EXPECT_EQ(d.check(id), GDROM_BUSY);
    EXPECT_EQ(d.check(id + 1), 0);
    d.main_loop();
    EXPECT_EQ(d.check(id), GDROM_COMPLETE);
    // The check above reported completion and thereby used it up, so the same id now finds the
    // queue idle.
    EXPECT_EQ(d.check(id), GDROM_IDLE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.ram(REPLY)), 15), "GDC Version 1.1");
    EXPECT_EQ(*d.ram(REPLY + 15), 2);
    // The refused send took no id: after request 1 the next accepted one is 2, not 3.
    EXPECT_EQ(d.send(GDROM_CMD_GETVER, {REPLY}), 2u);
}

TEST(GdromRequest, EveryCallCostsItsCyclesAndIsCounted) {
    Drive d;
    const uint64_t before = d.system.context.cycles;
    d.gdrom(14);
    d.gdrom(6);
    d.call(SYSCALL_GDROM2, 0, 0, FAILED, 77);  // the miscellany set through the second vector
    // Three calls at 300 cycles each, unsupported and unknown functions included.
    EXPECT_EQ(d.system.context.cycles, before + 900);
    EXPECT_EQ(d.bios.counters,
              (decltype(d.bios.counters){
                  {"gdrom", 2}, {"gdrom.streaming_unsupported", 1}, {"gdrom.unknown_fn", 1}, {"misc", 1}}));
}

TEST(GdromRequest, FunctionsOutsideTheQueue) {
    Drive d;
    for (uint32_t fn : {6u, 7u, 12u, 13u, 14u, 15u, 0x100u}) EXPECT_EQ(d.gdrom(fn), FAILED) << fn;
    EXPECT_EQ(d.bios.counters.at("gdrom.streaming_unsupported"), 4u);
    EXPECT_EQ(d.bios.counters.at("gdrom.unknown_fn"), 3u);
    EXPECT_EQ(d.gdrom(10, REPLY), 0u);
    EXPECT_EQ(d.gdrom(11, 1, 2), 0u);

    // Check drive: a disc present and its type; none without one.
    EXPECT_EQ(d.gdrom(4, REPLY), 0u);
    EXPECT_EQ(d.read32(REPLY), 1u);
    EXPECT_EQ(d.read32(REPLY + 4), 0x80u);
    d.bios.disc = nullptr;
    d.gdrom(4, REPLY);
    EXPECT_EQ(d.read32(REPLY), 7u);
    EXPECT_EQ(d.read32(REPLY + 4), 0u);

    // The miscellany set answers 0 while idle or busy, -1 once a request has ended.
    EXPECT_EQ(d.call(SYSCALL_GDROM, 0, 0, FAILED, 0), 0u);
    const uint32_t id = d.send(GDROM_CMD_SETMODE, {1, 2, 3, 4});
    EXPECT_EQ(d.call(SYSCALL_GDROM, 0, 0, FAILED, 0), 0u);
    d.main_loop();
    EXPECT_EQ(d.call(SYSCALL_GDROM, 0, 0, FAILED, 0), FAILED);

    // Reset drops the request; init restores the whole state.
    EXPECT_EQ(d.gdrom(9), 0u);
    EXPECT_EQ(d.bios.gdrom_state.state, GDROM_IDLE);
    EXPECT_EQ(d.bios.gdrom_state.request_id, FAILED);
    EXPECT_EQ(d.check(id), 0);
    // Reset keeps the id counter running, so an id from before the reset cannot be confused with a
    // new request.
    EXPECT_EQ(d.send(GDROM_CMD_GETVER, {REPLY}), id + 1);
    EXPECT_EQ(d.gdrom(3), 0u);
    // Unlike reset, init starts the ids again at 1 and puts back the default mode, where the
    // fourth word is 8 rather than the 4 set above.
    EXPECT_EQ(d.bios.gdrom_state.next_request_id, 1u);
    EXPECT_EQ(d.bios.gdrom_state.mode[3], 8u);
}

TEST(GdromCommand, ModeSubcodeVersionAndUnknownCommands) {
    Drive d;
    EXPECT_EQ(d.run(GDROM_CMD_SETMODE, {0x11, 0x22, 0x33, 0x44}), GDROM_COMPLETE);
    EXPECT_EQ(d.result(2), 10u);
    EXPECT_EQ(d.run(GDROM_CMD_GETMODE, {REPLY}), GDROM_COMPLETE);
    EXPECT_EQ(d.result(2), 10u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(d.read32(REPLY + 4 * i), 0x11u * (i + 1));

    // The 0xEE filler shows where a reply ends: a request for one byte must leave the second one
    // untouched.
    std::memset(d.ram(REPLY), 0xEE, 256);
    EXPECT_EQ(d.run(GDROM_CMD_GETSCD, {0, 1, REPLY}), GDROM_COMPLETE);
    EXPECT_EQ(d.result(2), 1u);
    EXPECT_EQ(*d.ram(REPLY), 0);
    EXPECT_EQ(*d.ram(REPLY + 1), 0xEE);
    // A request for 200 bytes is cut to the 100 the subcode reply has, so byte 100 keeps its
    // filler.
    EXPECT_EQ(d.run(GDROM_CMD_GETSCD, {0, 200, REPLY}), GDROM_COMPLETE);
    EXPECT_EQ(d.result(2), 100u);
    EXPECT_EQ(*d.ram(REPLY + 1), 1);
    for (uint32_t i = 2; i < 100; ++i) ASSERT_EQ(*d.ram(REPLY + i), 0) << i;
    EXPECT_EQ(*d.ram(REPLY + 100), 0xEE);

    for (uint32_t cdda : {20u, 21u, 22u, 23u, 27u, 32u, 33u}) EXPECT_EQ(d.run(cdda), GDROM_COMPLETE) << cdda;
    EXPECT_EQ(d.bios.counters.at("gdrom.cdda"), 7u);
    EXPECT_EQ(d.run(GDROM_CMD_STOP), GDROM_COMPLETE);

    for (uint32_t command : {0u, 15u, 18u, 25u, 41u, 1000u}) {
        EXPECT_EQ(d.run(command), GDROM_ERROR) << command;
        EXPECT_EQ(d.result(0), GDROM_ILLEGAL_REQUEST) << command;
        // The error state is consumed by the check just as completion is, otherwise the next
        // command in the loop would be refused.
        EXPECT_EQ(d.bios.gdrom_state.state, GDROM_IDLE) << command;
    }
    EXPECT_EQ(d.bios.counters.at("gdrom.unknown_cmd"), 6u);
}

TEST(GdromCommand, TocAndSessions) {
    Drive d;
    EXPECT_EQ(d.run(GDROM_CMD_GETTOC, {1, REPLY}), GDROM_COMPLETE);
    EXPECT_EQ(d.result(2), 408u);
    zarn::gdrom::Toc toc;
    d.disc.build_toc(1, toc);
    for (uint32_t i = 0; i < toc.size(); ++i) ASSERT_EQ(d.read32(REPLY + 4 * i), toc[i]) << i;
    // Word 2 is track 3: 0x41 in the top byte and 45,000 + 150 = 0xB05E below it.
    EXPECT_EQ(d.read32(REPLY + 8), 0x4100B05Eu);  // track 3 at FAD 45,150

    struct Session {
        uint32_t session;
        // Bytes 3 to 5 hold a FAD, high byte first: 0x00B07C is 45,180. Byte 2 is the track count
        // for session 0 and the track number for the others.
        uint8_t reply[6];
    };
    // Session 0: three tracks, the end of the last at 45,030 + 150.
    const Session sessions[] = {{0, {1, 0, 3, 0x00, 0xB0, 0x7C}},
                                {1, {1, 0, 1, 0x00, 0x00, 0x96}},
                                {2, {1, 0, 3, 0x00, 0xB0, 0x5E}},
                                {7, {1, 0, 1, 0x00, 0x00, 0x96}}};
    for (const Session& s : sessions) {
        EXPECT_EQ(d.run(GDROM_CMD_GETSES, {s.session, REPLY}), GDROM_COMPLETE);
        EXPECT_EQ(d.result(2), 6u);
        EXPECT_EQ(std::memcmp(d.ram(REPLY), s.reply, 6), 0) << s.session;
    }

    d.bios.disc = nullptr;
    // Clears four bytes more than the 408 of the table, so that a write past its end is noticed
    // below.
    std::memset(d.ram(REPLY), 0, 412);
    EXPECT_EQ(d.run(GDROM_CMD_GETTOC, {0, REPLY}), GDROM_COMPLETE);
    EXPECT_EQ(d.result(2), 408u);
    for (uint32_t i = 0; i < 408; ++i) ASSERT_EQ(*d.ram(REPLY + i), 0xFF) << i;
    EXPECT_EQ(d.read32(REPLY + 408), 0u);
    for (uint32_t session : {0u, 2u}) {
        EXPECT_EQ(d.run(GDROM_CMD_GETSES, {session, REPLY}), GDROM_COMPLETE);
        const uint8_t reply[6] = {1, 0, 1, 0, 0, 0x96};
        EXPECT_EQ(std::memcmp(d.ram(REPLY), reply, 6), 0) << session;
    }
}

// Twelve sectors: five after 1,000,000 cycles, five more 1,000,000 later, the
// last two 2 x 4,096 cycles after that.
TEST(GdromRead, TwelveSectorsArePacedAndEndWithInterrupt14) {
    Drive d;
    zarn::sh4::Context& ctx = d.system.context;
    ctx.cycles = 5000;
    const uint32_t id = d.send(GDROM_CMD_DMAREAD, {150 + 3, 12, DEST});
    d.main_loop();
    const uint64_t start = ctx.cycles;
    // Starting the read brings the scheduler up to the guest's cycle count first; the delay would
    // otherwise be counted from an older time and the firing would come early.
    EXPECT_EQ(d.system.scheduler.now, start);
    ASSERT_EQ(d.due(), start + 1000000);

    struct Step {
        uint64_t at;  // cycle count after the check
        int32_t state;
        uint32_t bytes;
        uint64_t next;  // due time of the next firing
    };
    // The rows stand just before and exactly on a firing. At 999,999 cycles nothing has arrived;
    // one cycle later five sectors, 5 x 2,048 = 10,240 bytes, are there.
    const Step steps[] = {
        {start + 999999, GDROM_BUSY, 0, start + 1000000},
        {start + 1000000, GDROM_BUSY, 10240, start + 2000000},
        {start + 2000000, GDROM_BUSY, 20480, start + 2008192},
        {start + 2008191, GDROM_BUSY, 20480, start + 2008192},
        {start + 2008192, GDROM_COMPLETE, 24576, zarn::sched::NOT_ARMED},
    };
    for (const Step& s : steps) {
        EXPECT_FALSE(d.irq());
        // The check itself costs 300 cycles and runs the scheduler after adding them, so it sees
        // the firings due up to exactly s.at.
        ctx.cycles = s.at - 300;
        EXPECT_EQ(d.check(id), s.state) << s.at - start;
        EXPECT_EQ(d.result(2), s.bytes) << s.at - start;
        EXPECT_EQ(d.due(), s.next) << s.at - start;
    }
    EXPECT_TRUE(d.irq());
    EXPECT_EQ(d.check(id), GDROM_IDLE);
    d.expect_sectors(DEST, 3, 12);
    EXPECT_EQ(d.bios.sectors_read, 12u);
    // The position is left behind the last sector read: 3 + 12 = 15.
    EXPECT_EQ(d.bios.gdrom_state.lba, 15u);

    // Interrupt 14 stays raised until the transfer-end function clears it.
    EXPECT_TRUE(d.irq());
    EXPECT_EQ(d.gdrom(5, 0, 0), 0u);
    EXPECT_FALSE(d.irq());
}

TEST(GdromRead, ShortReadsFinishInOneFiringFromTheHighDensityArea) {
    Drive d;
    zarn::sh4::Context& ctx = d.system.context;
    const uint32_t id = d.send(GDROM_CMD_PIOREAD, {45150, 3, DEST});
    d.main_loop();
    // Five sectors or fewer cost 4,096 cycles each: 3 x 4,096 = 12,288.
    EXPECT_EQ(d.due(), ctx.cycles + 12288);
    d.system.scheduler.run_until(ctx.cycles + 12288);
    EXPECT_EQ(d.check(id), GDROM_COMPLETE);
    EXPECT_EQ(d.result(2), 6144u);
    d.expect_sectors(DEST, 45000, 3);

    // A sector that runs off the end of main RAM goes on in its next mirror.
    const uint32_t id2 = d.send(GDROM_CMD_DMAREAD, {150 + 7, 1, 0x8CFFFC00});
    d.main_loop();
    d.system.scheduler.run_until(d.due());
    EXPECT_EQ(d.check(id2), GDROM_COMPLETE);
    const std::vector<uint8_t>& sector = d.disc.sectors.at(7);
    EXPECT_EQ(std::memcmp(d.ram(0x8CFFFC00), sector.data(), 1024), 0);
    EXPECT_EQ(std::memcmp(d.ram(0x8C000000), sector.data() + 1024, 1024), 0);

    // P4 repeats area 3's address bits but holds no RAM: the sector goes to
    // the memory map, which has nothing there, whether or not writes are watched.
    std::memset(d.ram(DEST), 0x5A, 2048);
    const uint64_t faults = d.system.memory.faults.total;
    const uint32_t id3 = d.send(GDROM_CMD_DMAREAD, {150 + 7, 1, 0xEC000000 | (DEST & 0xFFFFFF)});
    d.main_loop();
    d.system.scheduler.run_until(d.due());
    EXPECT_EQ(d.check(id3), GDROM_COMPLETE);
    // The sector goes out as 32-bit writes, 2,048 / 4 = 512, and each counts as one fault. The
    // request still completes.
    EXPECT_EQ(d.system.memory.faults.total, faults + 512);
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(*d.ram(DEST + i), 0x5A) << i;
}

// Each check brings the scheduler up to the guest's time, so polling alone
// finishes a read.
TEST(GdromRead, APollingLoopOfChecksCompletesTheRead) {
    Drive d;
    const uint32_t id = d.send(GDROM_CMD_DMAREAD, {150, 7, DEST});
    d.main_loop();
    // The bound turns a read that never finishes into a failed expectation instead of an endless
    // loop.
    int polls = 0;
    while (d.check(id) == GDROM_BUSY && polls < 100000) ++polls;
    EXPECT_EQ(d.result(2), 7u * 2048);
    // 300 cycles a call: the last check at 3,361 x 300 >= 1,008,192.
    EXPECT_EQ(polls, 3360);
    d.expect_sectors(DEST, 0, 7);
}

TEST(GdromRead, AbortStopsOnlyItsOwnRequest) {
    Drive d;
    const uint32_t id = d.send(GDROM_CMD_DMAREAD, {150, 12, DEST});
    d.main_loop();
    // An id that is not the current request's is refused and the running read keeps its event.
    EXPECT_EQ(d.gdrom(8, id + 1), FAILED);
    EXPECT_NE(d.due(), zarn::sched::NOT_ARMED);
    d.system.scheduler.run_until(d.due());
    EXPECT_EQ(d.bios.gdrom_state.remaining, 7u);
    EXPECT_EQ(d.gdrom(8, id), 0u);
    EXPECT_EQ(d.due(), zarn::sched::NOT_ARMED);
    EXPECT_EQ(d.bios.gdrom_state.state, GDROM_IDLE);
    // Runs far past the time when the remaining seven sectors would have come, to show that no
    // firing is left: the count stays at five and no interrupt is raised.
    d.system.scheduler.run_until(d.system.scheduler.now + 10000000);
    EXPECT_FALSE(d.irq());
    EXPECT_EQ(d.bios.sectors_read, 5u);
}

// A stale firing after a reset finds nothing to do; the next read re-arms the event.
TEST(GdromRead, ResetLeavesAStaleFiringHarmless) {
    Drive d;
    d.send(GDROM_CMD_DMAREAD, {150, 2, DEST});
    d.main_loop();
    d.gdrom(9);
    // Queued but not yet started, since no main-loop call has followed. The firing still armed by
    // the first read must not begin this one.
    const uint32_t id = d.send(GDROM_CMD_DMAREAD, {150 + 20, 1, DEST});
    d.system.scheduler.run_until(d.due());
    EXPECT_EQ(d.bios.sectors_read, 0u);
    d.main_loop();
    EXPECT_EQ(d.due(), d.system.scheduler.now + 4096);
    d.system.scheduler.run_until(d.due());
    EXPECT_EQ(d.check(id), GDROM_COMPLETE);
    d.expect_sectors(DEST, 20, 1);
}

// The drive cannot deliver a sector: the request ends in the error state with
// the sense key and the bytes that did arrive, and guest memory behind them is
// left alone.
TEST(GdromRead, AMissingSectorEndsTheReadWithAnError) {
    struct Case {
        const char* name;
        bool disc;
        uint32_t lba, count;
        uint32_t error, good;
    };
    // At lba 38, sectors 38 and 39 are the last of track 1, so two of the four arrive. Sector 40
    // lies in the gap before track 2 at 190.
    const Case cases[] = {
        {"no disc", false, 0, 3, GDROM_NOT_READY, 0},
        {"past the data track", true, 38, 4, GDROM_MEDIUM_ERROR, 2},
        {"between tracks", true, 40, 1, GDROM_MEDIUM_ERROR, 0},
        {"FAD below 150", true, 0xFFFFFFFF, 2, GDROM_MEDIUM_ERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d;
        if (!c.disc) d.bios.disc = nullptr;
        std::memset(d.ram(DEST), 0x5A, 8 * 2048);
        // For the last case the sum wraps round: 0xFFFFFFFF + 150 is FAD 149, one below the first
        // sector of the disc.
        const uint32_t id = d.send(GDROM_CMD_DMAREAD, {(c.lba + 150) & 0xFFFFFF, c.count, DEST});
        d.main_loop();
        d.system.scheduler.run_until(d.due());
        // A failed read raises the interrupt as a finished one does, so a guest that waits for it
        // wakes up.
        EXPECT_TRUE(d.irq());
        EXPECT_EQ(d.check(id), GDROM_ERROR);
        EXPECT_EQ(d.result(0), c.error);
        EXPECT_EQ(d.result(2), c.good * 2048);
        EXPECT_EQ(d.due(), zarn::sched::NOT_ARMED);
        EXPECT_EQ(d.check(id), GDROM_IDLE);
        d.expect_sectors(DEST, c.lba, c.good);
        for (uint32_t i = c.good * 2048; i < 8 * 2048; ++i) ASSERT_EQ(*d.ram(DEST + i), 0x5A) << i;
        EXPECT_EQ(d.bios.counters.at("gdrom.read_miss"), 1u);
        // The sector that could not be delivered is counted too, hence one more than the good
        // ones.
        EXPECT_EQ(d.bios.sectors_read, c.good + 1);
    }
}

TEST(GdromRead, AReadOfNoSectorsCompletesAtOnce) {
    Drive d;
    const uint32_t id = d.send(GDROM_CMD_DMAREAD, {150, 0, DEST});
    d.main_loop();
    // With nothing to fetch, the main-loop call finishes the request itself: no event is armed and
    // no interrupt raised.
    EXPECT_EQ(d.due(), zarn::sched::NOT_ARMED);
    EXPECT_EQ(d.check(id), GDROM_COMPLETE);
    EXPECT_EQ(d.result(2), 0u);
    EXPECT_FALSE(d.irq());
}

TEST(GdromTrace, PrintsOneLinePerCallOutsideTheMiscellanySet) {
    zarn::test::ScopedSwitch trace("ZARN_TRACE_GDROM", "");
    // Capture starts before the machine is built and ends after it is destroyed, so the text
    // covers its whole life.
    testing::internal::CaptureStderr();
    {
        Drive d;
        d.call(SYSCALL_GDROM, 0, 0, FAILED, 0);
        // The session command needs two parameters; the other two are there to show that the trace
        // prints four words.
        const uint32_t id = d.send(GDROM_CMD_GETSES, {2, REPLY, 0xAB, 0xCDEF0123});
        d.main_loop();
        d.check(id);
        d.gdrom(4, REPLY);
    }
    const std::string text = testing::internal::GetCapturedStderr();
    // The pattern is anchored at both ends, so a line for the miscellany call made first would
    // break the match. Registers the main-loop call has no use for may hold anything.
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        text,
        "^gdrom fn  0 r4 00000023 r5 8c300000 -> r0 00000001  \\[status 1 cmd 35 remaining 0 total 0 req 1\\]"
        " params 00000002 8c300200 000000ab cdef0123\n"
        "gdrom fn  2 r4 [0-9a-f]{8} r5 [0-9a-f]{8} -> r0 00000000  \\[status 2 cmd 35 remaining 0 total 0 "
        "req 1\\]\n"
        "gdrom fn  1 r4 00000001 r5 8c300100 -> r0 00000002  \\[status 0 cmd 35 remaining 0 total 0 req 1\\]"
        " res 0 0 6 0\n"
        "gdrom fn  4 r4 8c300200 r5 [0-9a-f]{8} -> r0 00000000  \\[status 0 cmd 35 remaining 0 total 0 "
        "req 1\\] drv 1 type 128\n$"))
        << text;
}

}  // namespace
