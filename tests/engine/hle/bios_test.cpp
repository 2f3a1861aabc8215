/*
 * Boots, reinstalls and calls the emulated BIOS, then checks what a guest would find: registers,
 * vectors, boot sectors, flash contents and the result in R0. The tests set the disc, region or
 * flash contents on a Machine first, run boot, install or a system call, and then read its RAM and
 * flash directly. Calls go through Machine::call with an entry address and R4 to R7. The host
 * functions behind the entries depend on the global current_bios, which is set while a Machine
 * lives, so the order in which Machines are made and destroyed matters.
 */
#include "engine/hle/bios.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/gdrom/open_disc.h"
#include "engine/hle/flash.h"
#include "engine/sh4/runtime.h"
#include "machine.h"
#include "support/console_flash.h"

namespace {

using namespace zarn::hle;
using hle_test::Machine;

constexpr uint32_t ENTRY = 0x8C010000;
// All bits set, the answer of a refused call. The flash tests also pass it as the largest possible
// byte count.
constexpr uint32_t FAILED = 0xFFFFFFFF;

// Ties together the three things that have to agree for one system call: the RAM address a guest
// reads, the entry address stored there, and the host function registered for that address.
struct Vector {
    uint32_t vector;
    uint32_t entry;
    zarn::sh4::HostEntry host;
};
// The two GD-ROM vectors have entry addresses of their own but share one host function.
const Vector VECTORS[] = {
    {VECTOR_SYSINFO, SYSCALL_SYSINFO, syscall_sysinfo},    {VECTOR_FONT, SYSCALL_FONT, syscall_font},
    {VECTOR_FLASHROM, SYSCALL_FLASHROM, syscall_flashrom}, {VECTOR_GDROM, SYSCALL_GDROM, syscall_gdrom},
    {VECTOR_GDROM2, SYSCALL_GDROM2, syscall_gdrom},        {VECTOR_MISC, SYSCALL_MISC, syscall_misc},
};

void expect_vectors(Machine& m) {
    for (const Vector& v : VECTORS) {
        EXPECT_EQ(m.read32(v.vector), v.entry) << std::hex << v.vector;
        // Registered with P1 addresses, found in any segment.
        EXPECT_EQ(zarn::sh4::lookup_entry(v.entry, nullptr), v.host) << std::hex << v.entry;
        // The mask clears the top three bits, which choose the segment: 0x8C010000 becomes
        // 0x0C010000.
        EXPECT_EQ(zarn::sh4::lookup_entry(v.entry & 0x1FFFFFFF, nullptr), v.host) << std::hex << v.entry;
    }
}

// Takes an offset into RAM, so the vector addresses are cut to their low 24 bits before comparing.
// Each vector covers four bytes, with the end excluded.
bool in_vector(uint32_t offset) {
    for (const Vector& v : VECTORS) {
        if (offset >= (v.vector & 0xFFFFFF) && offset < (v.vector & 0xFFFFFF) + 4) return true;
    }
    return false;
}

// Builds the expected flash in a zeroed buffer. The tests compare it with a flash that was all
// 0xFF before it was formatted, so they also show that the old contents leave no trace.
std::vector<uint8_t> factory_image(uint8_t r0, uint8_t r1, uint8_t r2) {
    std::vector<uint8_t> image(FLASH_IMAGE_SIZE);
    flash_format(image.data(), r0, r1, r2, FACTORY_TEXT);
    return image;
}

TEST(BiosBoot, WithoutDiscLeavesTheBootRomState) {
    Machine m;
    // A value other than zero, so that the check of cycles below proves that boot resets the
    // counter.
    m.system.context.cycles = 12345;
    m.bios.boot(ENTRY);

    const zarn::sh4::Context& c = m.system.context;
    const uint32_t r[16] = {0xAC0005D8, 9, 0xAC00940C, 0, 0xAC008300, 0xF4000000, 0xF4002000, 0x70,
                            0,          0, 0,          0, 0,          0,          0,          0x8C00F400};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c.r[i], r[i]) << "R" << i;
    for (uint32_t v : c.r_bank) EXPECT_EQ(v, 0u);
    EXPECT_EQ(c.pc, ENTRY);
    EXPECT_EQ(c.pr, 0xAC00043Cu);
    EXPECT_EQ(c.gbr, 0x8C000000u);
    EXPECT_EQ(c.vbr, 0x8C000000u);
    // The T bit is held apart from the rest of SR, so bit 0 of sr is masked out and t put in its
    // place before comparing.
    EXPECT_EQ((c.sr & ~1u) | c.t, 0x400000F1u);
    EXPECT_EQ(c.t, 1u);
    EXPECT_EQ(c.ssr, 0x40000001u);
    EXPECT_EQ(c.spc, 0x8C000776u);
    EXPECT_EQ(c.sgr, 0x8D000000u);
    EXPECT_EQ(c.dbr, 0x8C000010u);
    // The OR is zero only if all three registers are.
    EXPECT_EQ(c.mach | c.macl | c.fpul, 0u);
    EXPECT_EQ(c.fpscr, 0x00040001u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c.fr[i] + c.xf[i], 0.0f);
    EXPECT_EQ(c.cycles, 0u);
    EXPECT_EQ(c.cycle_limit, 0u);
    // Boot itself asks for the system information once, and that call is counted like a guest's.
    EXPECT_EQ(m.bios.counters, (decltype(m.bios.counters){{"sysinfo", 1}}));
    EXPECT_EQ(current_bios, &m.bios);
    expect_vectors(m);

    // 0xFF everywhere but the vectors and the system-information block.
    const uint8_t* ram = m.ram(0x8C000000);
    for (uint32_t i = 0; i < BOOT_FILL_SIZE; ++i) {
        // The loop has to leave out both the vectors and the block at 0x68, as boot writes them
        // over the fill.
        if (in_vector(i) || (i >= 0x68 && i < 0x68 + SYSINFO_BLOCK_SIZE)) continue;
        ASSERT_EQ(ram[i], 0xFF) << std::hex << i;
    }
    // The system identifier, then "00110" of the factory text (region 1, 1, 0).
    const uint8_t* flash = m.system.memory.flash.get();
    EXPECT_EQ(std::memcmp(ram + 0x68, flash + 0x1A056, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram + 0x70), 5), "00110");
    // The identifier takes 8 bytes and the digits 5, so from byte 13 on the block has to be zero,
    // not left at the 0xFF of the fill.
    for (uint32_t i = 13; i < SYSINFO_BLOCK_SIZE; ++i) EXPECT_EQ(ram[0x68 + i], 0) << i;
}

// The disc made by genisoimage boots from its data track: the high-density track
// of a three-track GD-ROM, and the only track of a CD sheet over the same kind of image.
TEST(BiosBoot, CopiesTheSystemAreaOfTheDataTrack) {
    hle_test::TempDir dir;
    const hle_test::GdImage image(dir);
    const std::string cue = "FILE \"track01.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    // The .cue is written beside the image's own files, since the name inside it is relative to
    // the sheet.
    hle_test::write_file(dir / "disc.cue", std::vector<uint8_t>(cue.begin(), cue.end()));

    for (const char* sheet : {"disc.gdi", "disc.cue"}) {
        SCOPED_TRACE(sheet);
        std::string error;
        std::unique_ptr<zarn::gdrom::Disc> disc = zarn::gdrom::open_disc(dir / sheet, error);
        ASSERT_TRUE(disc) << error;
        Machine m;
        // The BIOS is given a plain pointer and the test keeps ownership. disc is declared before
        // m, so the Machine is gone before the disc is freed.
        m.bios.disc = disc.get();
        // Region 1, 2, 1 differs from the 1, 1, 0 seen in the first test, so the flash compared
        // below can only match if boot used the values set here.
        m.bios.region[0] = 1;
        m.bios.region[1] = 2;
        m.bios.region[2] = 1;
        // An erased flash has no factory record, which is what makes boot format it.
        std::memset(m.system.memory.flash.get(), 0xFF, FLASH_IMAGE_SIZE);
        m.bios.boot(ENTRY);

        EXPECT_EQ(std::memcmp(m.ram(BOOT_SECTORS), image.system_area.data(), image.system_area.size()), 0);
        const std::vector<uint8_t> expected = factory_image(1, 2, 1);
        EXPECT_EQ(std::memcmp(m.system.memory.flash.get(), expected.data(), FLASH_IMAGE_SIZE), 0);
        expect_vectors(m);
        EXPECT_EQ(m.system.context.pc, ENTRY);
    }
}

TEST(BiosBoot, ShortDataTrackCopiesWhatExists) {
    hle_test::MemDisc disc;
    // Five sectors where boot wants sixteen. A read that fails after the fifth must not stop the
    // boot.
    disc.add_track(1, 0, 5, true, 40);
    Machine m;
    m.bios.disc = &disc;
    m.bios.boot(ENTRY);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(std::memcmp(m.ram(BOOT_SECTORS + 2048 * i), disc.sectors[i].data(), 2048), 0) << i;
    }
    // The other eleven sectors keep the 0xFF that boot fills RAM with before it copies.
    for (uint32_t i = 5 * 2048; i < 16 * 2048; ++i) ASSERT_EQ(*m.ram(BOOT_SECTORS + i), 0xFF) << i;
}

// A write observer sees every word of the boot sectors as a guest store.
TEST(BiosBoot, WatchedRamSeesTheBootSectorsAsGuestStores) {
    hle_test::MemDisc disc;
    disc.add_track(1, 45000, 16, true, 50);
    Machine m;
    uint32_t words = 0;
    // The watched range is 0x8000 bytes long, exactly the 16 boot sectors of 2048 bytes, given as
    // physical addresses.
    m.system.memory.watch_lo = 0x0C008000;
    m.system.memory.watch_hi = 0x0C010000;
    m.system.memory.on_watch = [&](uint32_t addr, uint32_t, uint32_t size) {
        // The store may arrive with segment bits set, so they are removed before the address is
        // compared with the range.
        const uint32_t p = addr & 0x1FFFFFFF;
        if (p >= 0x0C008000 && p < 0x0C010000 && size == 4) ++words;
    };
    // The watch range and callback are set first, then the fast path is refreshed, and only then
    // does boot run, so that its stores are made under the new settings.
    m.system.memory.refresh_fast_path();
    m.bios.disc = &disc;
    m.bios.boot(ENTRY);
    // 2048 / 4 = 512 words a sector, 8192 in all. The count is exact: a bulk copy that bypasses
    // the observer or a sector stored twice would both fail.
    EXPECT_EQ(words, 16u * 512);
    EXPECT_EQ(std::memcmp(m.ram(BOOT_SECTORS + 15 * 2048), disc.sectors[45015].data(), 2048), 0);
}

TEST(BiosInstall, KeepsAFactoryRecordAndFormatsABlankFlash) {
    Machine m;
    uint8_t* flash = m.system.memory.flash.get();
    // A loaded image with a factory record and other contents keeps every byte.
    std::vector<uint8_t> loaded = factory_image(1, 0, 0);
    // Marks near the start and in the very last byte, so a format or a partial rewrite would show
    // in the comparison.
    loaded[0x100] = 0x12;
    loaded[0x1FFFF] = 0x34;
    std::memcpy(flash, loaded.data(), FLASH_IMAGE_SIZE);
    m.bios.install();
    EXPECT_EQ(std::memcmp(flash, loaded.data(), FLASH_IMAGE_SIZE), 0);
    // flash_formatted holds the reason for formatting and stays empty when the flash was kept.
    EXPECT_EQ(m.bios.flash_formatted, "");

    // So does a console's own, whose texts are not ours, and the system
    // information then gives its console id and factory digits.
    const std::vector<uint8_t> console = zarn::test::console_flash();
    std::memcpy(flash, console.data(), FLASH_IMAGE_SIZE);
    m.bios.install();
    EXPECT_EQ(std::memcmp(flash, console.data(), FLASH_IMAGE_SIZE), 0);
    EXPECT_EQ(m.bios.flash_formatted, "");
    zarn::sh4::Context ctx{};
    m.bios.sysinfo(ctx, m.system.memory);
    EXPECT_EQ(std::memcmp(m.ram(SYSINFO_BLOCK), zarn::test::CONSOLE_ID, 8), 0);
    EXPECT_EQ(std::memcmp(m.ram(SYSINFO_BLOCK + 8), "31415", 5), 0);

    std::memset(flash, 0xFF, FLASH_IMAGE_SIZE);
    // The region is changed before the flash is formatted again, so the digits have to come from
    // the present setting: 1, 0, 0.
    m.bios.region[1] = 0;
    m.bios.install();
    const std::vector<uint8_t> expected = factory_image(1, 0, 0);
    EXPECT_EQ(std::memcmp(flash, expected.data(), FLASH_IMAGE_SIZE), 0);
    EXPECT_EQ(m.bios.flash_formatted, "every byte is erased");
}

TEST(BiosInstall, AgainRewritesTheVectorsAndResetsTheDrive) {
    Machine m;
    // Both vectors are spoiled, one with zero and one with a stray address, so expect_vectors
    // passes only if install writes them again.
    m.write32(VECTOR_GDROM, 0);
    m.write32(VECTOR_MISC, 0x12345678);
    m.bios.gdrom_state.state = GDROM_BUSY;
    m.bios.gdrom_state.next_request_id = 9;
    m.bios.install();
    expect_vectors(m);
    EXPECT_EQ(m.bios.gdrom_state.state, GDROM_IDLE);
    // Request ids start over at 1, so an id given out before the reinstall no longer means
    // anything.
    EXPECT_EQ(m.bios.gdrom_state.next_request_id, 1u);
    EXPECT_EQ(m.bios.gdrom_state.mode[1], 0xE10u);
}

// One call and its expected answer. The function number is in R7 for system information, R1 for
// the font and R4 for the miscellany, so each row fills only the registers its call reads.
struct CallCase {
    const char* name;
    uint32_t entry;
    uint32_t r1, r4, r7;
    uint32_t r0;
};

TEST(BiosCalls, SystemInformationFontAndMiscellany) {
    hle_test::MemDisc disc;
    disc.add_track(1, 0, 1, true, 1);
    const CallCase cases[] = {
        {"sysinfo 2 index 9", SYSCALL_SYSINFO, 0, 9, 2, 704},
        {"sysinfo 2 index 10", SYSCALL_SYSINFO, 0, 10, 2, FAILED},
        {"sysinfo 3", SYSCALL_SYSINFO, 0, 0, 3, SYSINFO_BLOCK},
        {"sysinfo 1", SYSCALL_SYSINFO, 0, 0, 1, FAILED},
        {"font 0 reads R1", SYSCALL_FONT, 0, 7, 0, FONT_ADDRESS},
        {"font 1", SYSCALL_FONT, 1, 0, 0, 0},
        {"font 2", SYSCALL_FONT, 2, 0, 0, 0},
        {"font 3", SYSCALL_FONT, 3, 0, 0, FAILED},
        {"misc 0", SYSCALL_MISC, 0, 0, 0, 0x00C0BEBC},
        {"misc 2 with a disc", SYSCALL_MISC, 0, 2, 0, 0},
        {"misc 7", SYSCALL_MISC, 0, 7, 0, 0},
    };
    Machine m;
    m.bios.disc = &disc;
    for (const CallCase& c : cases) {
        // Machine::call is given R4 to R7 only, so R1 is set by hand. The "font 0 reads R1" row
        // puts 7 in R4 to catch a function number read from there.
        m.system.context.r[1] = c.r1;
        const uint64_t before = m.system.context.cycles;
        EXPECT_EQ(m.call(c.entry, c.r4, 0, 0, c.r7), c.r0) << c.name;
        // Each call costs 100 cycles, the refused ones too.
        EXPECT_EQ(m.system.context.cycles, before + 100) << c.name;
    }
    // Same function as the "misc 2 with a disc" row, but with the disc taken out the answer turns
    // from 0 to a failure.
    m.bios.disc = nullptr;
    EXPECT_EQ(m.call(SYSCALL_MISC, 2), FAILED);
    // sysinfo.unknown is 1 because only function 1 is unknown; the index of 10 is refused but
    // belongs to a known function. The sysmisc count includes the call made just above without a
    // disc.
    EXPECT_EQ(m.bios.counters, (decltype(m.bios.counters){
                                   {"font", 4}, {"sysinfo", 4}, {"sysinfo.unknown", 1}, {"sysmisc", 4}}));
    // Function 2 writes nothing; function 0 writes only the 24-byte block.
    EXPECT_EQ(m.read32(SYSINFO_BLOCK), 0u);
    // A guard word directly behind the block, which would be overwritten if function 0 wrote more
    // than its 24 bytes.
    m.write32(SYSINFO_BLOCK + 24, 0xA5A5A5A5);
    EXPECT_EQ(m.call(SYSCALL_SYSINFO, 0, 0, 0, 0), 0u);
    EXPECT_EQ(std::memcmp(m.ram(SYSINFO_BLOCK + 8), "00110", 5), 0);
    EXPECT_EQ(m.read32(SYSINFO_BLOCK + 24), 0xA5A5A5A5u);
}

TEST(BiosCalls, FlashPartitionReadProgramAndErase) {
    Machine m;
    uint8_t* flash = m.system.memory.flash.get();
    const uint32_t buf = 0x8C200000;
    // Puts the function number first for reading, though it travels in R7, and checks the fixed
    // cost of 100 cycles on each call, whatever the outcome.
    auto flashrom = [&](uint32_t fn, uint32_t r4, uint32_t r5 = 0, uint32_t r6 = 0) {
        const uint64_t before = m.system.context.cycles;
        const uint32_t r0 = m.call(SYSCALL_FLASHROM, r4, r5, r6, fn);
        EXPECT_EQ(m.system.context.cycles, before + 100);
        return r0;
    };

    EXPECT_EQ(flashrom(0, 2, buf), 0u);
    EXPECT_EQ(m.read32(buf), 0x1C000u);
    EXPECT_EQ(m.read32(buf + 4), 0x4000u);
    // The marker shows that a refused partition number leaves the guest's buffer alone.
    m.write32(buf, 0x55);
    EXPECT_EQ(flashrom(0, 5, buf), FAILED);
    EXPECT_EQ(m.read32(buf), 0x55u);

    // A read past the end of the image goes on at its start.
    for (uint32_t i = 0; i < 8; ++i) {
        flash[0x1FFF8 + i] = static_cast<uint8_t>(0xE0 + i);
        flash[i] = static_cast<uint8_t>(0x10 + i);
    }
    EXPECT_EQ(flashrom(1, 0x1FFF8, buf, 16), 0u);
    const uint8_t wrapped[16] = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
                                 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    EXPECT_EQ(std::memcmp(m.ram(buf), wrapped, 16), 0);

    // Programming only clears bits and answers the count.
    flash[0x10] = 0xF0;
    flash[0x11] = 0xF0;
    *m.ram(buf) = 0x0F;
    *m.ram(buf + 1) = 0xFF;
    // Each byte becomes the AND of old and new: 0xF0 with 0x0F gives 0x00, and 0xF0 with 0xFF
    // stays 0xF0. The answer is 2 although the second byte didn't change.
    EXPECT_EQ(flashrom(2, 0x10, buf, 2), 2u);
    EXPECT_EQ(flash[0x10], 0x00);
    EXPECT_EQ(flash[0x11], 0xF0);
    EXPECT_EQ(flashrom(2, 0x10, buf, 0), 0u);

    // Erase takes the partitions that hold the offset.
    std::memset(flash, 0, FLASH_IMAGE_SIZE);
    EXPECT_EQ(flashrom(3, 0x1A000), 0u);
    for (uint32_t i = 0; i < FLASH_IMAGE_SIZE; ++i) {
        ASSERT_EQ(flash[i], i >= 0x1A000 && i < 0x1C000 ? 0xFF : 0x00) << std::hex << i;
    }
    // One past the last offset of the image. Unlike a read, which wraps, an erase out here is
    // refused, and the next line checks that it didn't fall back to offset 0.
    EXPECT_EQ(flashrom(3, 0x20000), FAILED);
    EXPECT_EQ(flash[0], 0);
    EXPECT_EQ(flashrom(7, 0), FAILED);
    EXPECT_EQ(m.bios.counters.at("flashrom"), 8u);
    EXPECT_EQ(m.bios.counters.at("flashrom.unknown"), 1u);
}

// A guest count of 2^32 - 1 goes once round the image and no further.
TEST(BiosCalls, FlashCountIsBoundedByTheImage) {
    Machine m;
    uint8_t* flash = m.system.memory.flash.get();
    for (uint32_t i = 0; i < FLASH_IMAGE_SIZE; ++i) flash[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint32_t buf = 0x8C200000;
    // Twice the image size, so that a copy that goes on past one round lands on bytes known to be
    // 0xAA.
    std::memset(m.ram(buf), 0xAA, 2 * FLASH_IMAGE_SIZE);
    // Starting at 0x100, the last 0x100 bytes of the round come from the start of the image, which
    // is what the modulo below expects.
    EXPECT_EQ(m.call(SYSCALL_FLASHROM, 0x100, buf, FAILED, 1), 0u);
    for (uint32_t i = 0; i < FLASH_IMAGE_SIZE; ++i) {
        ASSERT_EQ(*m.ram(buf + i), flash[(0x100 + i) % FLASH_IMAGE_SIZE]) << i;
    }
    EXPECT_EQ(*m.ram(buf + FLASH_IMAGE_SIZE), 0xAA);

    std::memset(m.ram(buf), 0x0F, FLASH_IMAGE_SIZE);
    // The answer is the number of bytes programmed, not the count that was asked for.
    EXPECT_EQ(m.call(SYSCALL_FLASHROM, 0, buf, FAILED, 2), FLASH_IMAGE_SIZE);
    for (uint32_t i = 0; i < FLASH_IMAGE_SIZE; ++i) {
        ASSERT_EQ(flash[i], static_cast<uint8_t>(i * 7 + 3) & 0x0F) << i;
    }
}

TEST(BiosCalls, EntriesWithoutACurrentBiosFail) {
    zarn::sh4::Context ctx{};
    {
        // The inner scope ends the Machine's life: current_bios has to go back to null then, or it
        // would point at a destroyed object.
        Machine m;
        EXPECT_EQ(current_bios, &m.bios);
    }
    EXPECT_EQ(current_bios, nullptr);
    zarn::System system;
    for (auto entry : {syscall_sysinfo, syscall_font, syscall_flashrom, syscall_gdrom, syscall_misc}) {
        // R0 is cleared before each call, so a failure left by the entry before can't pass for
        // this one's.
        ctx.r[0] = 0;
        entry(ctx, system.memory);
        EXPECT_EQ(ctx.r[0], FAILED);
    }
}

}  // namespace
