// A guest program drives the GD-ROM through the BIOS's system calls, run by the
// interpreter on the machine, over a GD-ROM made by genisoimage.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/gdrom/open_disc.h"
#include "engine/hle/bios.h"
#include "engine/sh4/helpers.h"
#include "engine/sh4/interpreter.h"
#include "engine/sh4/runtime.h"
#include "guest/gdrom/mailbox.h"
#include "machine.h"

namespace {

using namespace zarn::hle;
using hle_test::Machine;
using hle_test::quote;
using hle_test::run;

constexpr uint32_t DEST = 0x8C100000;
constexpr uint32_t SPY = 0x8C001100;
constexpr uint32_t READ_SECTORS = 12;
// The raw binary starts at the bare build's link address.
constexpr uint32_t LOAD_ADDRESS = 0x8C010000;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The cycle count right after the main-loop call that started the read.
uint64_t read_started = 0;

// Sits in the GD-ROM vector in front of the real entry.
void spy_gdrom(zarn::sh4::Context& ctx, zarn::Memory& mem) {
    const bool idle_read = ctx.r[7] == 2 && current_bios->gdrom_state.total == 0;
    syscall_gdrom(ctx, mem);
    if (idle_read && current_bios->gdrom_state.total != 0) read_started = ctx.cycles;
}

// The extent of a file as isoinfo lists it: "[  45024 00]  DATA.BIN;1".
uint32_t isoinfo_lba(const hle_test::fs::path& image, const std::string& name) {
    const std::string listing = run("isoinfo -N 45000 -l -i " + quote(image.string()) + " 2>/dev/null");
    const size_t at = listing.find("]  " + name + ";1");
    const size_t open = at == std::string::npos ? at : listing.rfind('[', at);
    if (open == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(listing.substr(open + 1)));
}

TEST(GdromGuest, ReadsAFileBySectorsAndAsksForTocAndSessions) {
    hle_test::TempDir dir;
    const hle_test::GdImage image(dir);
    std::string error;
    std::unique_ptr<zarn::gdrom::Disc> disc = zarn::gdrom::open_disc(image.gdi, error);
    ASSERT_TRUE(disc) << error;
    const uint32_t lba = isoinfo_lba(image.track3, "DATA.BIN");
    ASSERT_GE(lba, 45016u);
    const std::string dd =
        run("dd if=" + quote(image.track3.string()) + " bs=2048 skip=" + std::to_string(lba - 45000) +
            " count=" + std::to_string(READ_SECTORS) + " status=none");
    ASSERT_EQ(dd.size(), READ_SECTORS * 2048);

    Machine m;
    m.bios.disc = disc.get();
    const std::vector<uint8_t> elf = hle_test::read_bytes(GDROM_GUEST ".elf");
    const std::vector<uint8_t> bin = hle_test::read_bytes(GDROM_GUEST ".bin");
    ASSERT_GT(elf.size(), 52u);
    const uint32_t entry = le32(elf, 24);
    m.bios.boot(entry);
    std::memcpy(m.ram(LOAD_ADDRESS), bin.data(), bin.size());

    static const zarn::sh4::TranslatedFunction spy[] = {{SPY, spy_gdrom, nullptr, 0, 0, nullptr}};
    static const bool registered = (zarn::sh4::register_functions(spy, 1), true);
    (void)registered;
    m.write32(VECTOR_GDROM, SPY);
    read_started = 0;
    std::vector<uint64_t> firings;
    auto& event = m.system.scheduler.events[m.bios.event];
    event.callback = [&](uint64_t now, uint64_t) {
        firings.push_back(now);
        m.bios.transfer_step();
    };

    auto* box = reinterpret_cast<Mailbox*>(m.ram(MAILBOX));
    box->read_fad = lba + 150;
    box->read_count = READ_SECTORS;
    box->read_destination = DEST;

    zarn::sh4::Context& ctx = m.system.context;
    const zarn::sh4::InterpLimits limits{false, SYSCALL_SYSINFO, SPY + 2, false, 50000000};
    zarn::sh4::InterpStats stats;
    ASSERT_EQ(zarn::sh4::run_interpreter(ctx, m.system.memory, ctx.pr, limits, &stats),
              zarn::sh4::INTERP_STOPPED);
    ASSERT_EQ(box->done, 1u);
    EXPECT_GT(stats.native_calls, 100u);

    EXPECT_EQ(box->init, 0);
    EXPECT_EQ(box->drive[0], 1u);
    EXPECT_EQ(box->drive[1], 0x80u);

    // The sectors as dd reads them from the track, and so the file.
    EXPECT_EQ(box->read_state, 2);
    const uint32_t read_result[4] = {0, 0, READ_SECTORS * 2048, 0};
    EXPECT_EQ(std::memcmp(box->read_result, read_result, 16), 0);
    EXPECT_EQ(std::memcmp(m.ram(DEST), dd.data(), dd.size()), 0);
    EXPECT_EQ(std::memcmp(m.ram(DEST), image.file.data(), image.file.size()), 0);
    EXPECT_EQ(m.bios.sectors_read, READ_SECTORS);

    // Five sectors a firing, 1,000,000 cycles apart, the last two 2 x 4,096 later.
    ASSERT_EQ(box->progress_count, 3u);
    EXPECT_EQ(box->progress[0], 10240u);
    EXPECT_EQ(box->progress[1], 20480u);
    EXPECT_EQ(box->progress[2], 24576u);
    ASSERT_NE(read_started, 0u);
    EXPECT_EQ(firings, (std::vector<uint64_t>{read_started + 1000000, read_started + 2000000,
                                              read_started + 2008192}));

    // Interrupt 14 in Holly's status until the transfer-end call.
    EXPECT_EQ(box->istnrm_after_read & (1u << 14), 1u << 14);
    EXPECT_EQ(box->istnrm_after_end & (1u << 14), 0u);

    // Tables of contents: area 0 holds tracks 1 and 2, area 1 track 3.
    const uint32_t t2 = image.track1_sectors + 150;
    const uint32_t t2_end = t2 + 300;
    const uint32_t t3_end = 45000 + image.track3_sectors;
    std::vector<uint32_t> area0(102, 0xFFFFFFFF), area1(102, 0xFFFFFFFF);
    area0[0] = 0x41000000 | 150;
    area0[1] = 0x01000000 | (t2 + 150);
    area0[99] = 0x41010000;
    area0[100] = 0x01020000;
    area0[101] = 0x41000000 | (t2_end + 150);
    area1[2] = 0x41000000 | 45150;
    area1[99] = 0x41030000;
    area1[100] = 0x41030000;
    area1[101] = 0x41000000 | (t3_end + 150);
    for (int area = 0; area < 2; ++area) {
        EXPECT_EQ(box->toc_state[area], 2) << area;
        EXPECT_EQ(box->toc_result[area][2], 408u) << area;
        const std::vector<uint32_t>& expected = area ? area1 : area0;
        EXPECT_EQ(std::vector<uint32_t>(box->toc[area], box->toc[area] + 102), expected) << area;
    }

    // Sessions: 0 the track count and the disc's end, 2 the high-density track.
    const uint32_t end_fad = t3_end + 150;
    const uint8_t sessions[3][6] = {
        {1, 0, 3, static_cast<uint8_t>(end_fad >> 16), static_cast<uint8_t>(end_fad >> 8),
         static_cast<uint8_t>(end_fad)},
        {1, 0, 1, 0x00, 0x00, 0x96},
        {1, 0, 3, 0x00, 0xB0, 0x5E},
    };
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(box->session_state[s], 2) << s;
        EXPECT_EQ(box->session_result[s][2], 6u) << s;
        EXPECT_EQ(std::memcmp(box->session[s], sessions[s], 6), 0) << s;
    }
}

}  // namespace
