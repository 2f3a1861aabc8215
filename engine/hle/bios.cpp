/*
 * Plays the part of the console's boot ROM. boot() fills low RAM, calls install() for the flash
 * and the vectors, sets the start registers, then places the system information and the disc's
 * first sectors in memory. From then on a guest call through a vector lands on a syscall_
 * function, which forward() hands to the Bios named by current_bios. The handlers take their
 * function number and arguments from guest registers, charge a fixed cycle cost and leave the
 * result in R0. The flash image is shared with the memory map, so what the handlers change there
 * is changed for the whole machine.
 */
#include "engine/hle/bios.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/gdrom/disc.h"
#include "engine/hle/flash.h"
#include "engine/sh4/function.h"
#include "engine/sh4/helpers.h"
#include "engine/sh4/runtime.h"
#include "engine/system.h"

namespace zarn::hle {

// Set by install() and cleared when the Bios it names is destroyed; forward() reads it anew at
// each call.
Bios* current_bios = nullptr;

namespace {

constexpr uint32_t FAILED = 0xFFFFFFFF;
// A flat charge per call, the same for a one-byte flash read as for a long one.
constexpr uint64_t SYSCALL_CYCLES = 100;

constexpr uint32_t FACTORY_TEXT_OFFSET = 0x1A000;
constexpr uint32_t SYSTEM_ID_OFFSET = 0x1A056;
constexpr uint32_t SYSTEM_ID_SIZE = 8;
// The factory text's first bytes, up to its three region digits.
constexpr uint32_t FACTORY_PREFIX_SIZE = 5;

constexpr uint32_t SYSINFO_ID_COUNT = 10;
constexpr uint32_t SYSINFO_ID_SIZE = 704;
constexpr uint32_t MISC_VERSION = 0x00C0BEBC;

// Function numbers of the calls: system information and flash take theirs
// from R7, the font call from R1, the miscellany call from R4.
enum class SysinfoFunction : uint32_t { write_block = 0, id_size = 2, block_address = 3 };
enum class FontFunction : uint32_t { address = 0, lock = 1, unlock = 2 };
enum class FlashFunction : uint32_t { partition = 0, read = 1, program = 2, erase = 3 };
enum class MiscFunction : uint32_t { version = 0, disc_check = 2 };

// The state the boot ROM leaves the processor in: privileged, register bank
// 0, exceptions not blocked, every interrupt masked.
constexpr uint32_t BOOT_SR = sh4::SR_MD | sh4::SR_IMASK | sh4::SR_T;
// BOOT_SR without the interrupt mask bits.
constexpr uint32_t BOOT_SSR = sh4::SR_MD | sh4::SR_T;

// Belongs to the process, not to one Bios. The entries find their Bios through current_bios, so a
// later Bios works with the entries already registered.
bool entries_registered = false;

// Both GD-ROM entries run the same handler, so the two vectors behave alike.
const sh4::TranslatedFunction SYSCALL_TABLE[] = {
    {SYSCALL_SYSINFO, syscall_sysinfo, nullptr, 0, 0, nullptr},
    {SYSCALL_FONT, syscall_font, nullptr, 0, 0, nullptr},
    {SYSCALL_FLASHROM, syscall_flashrom, nullptr, 0, 0, nullptr},
    {SYSCALL_GDROM, syscall_gdrom, nullptr, 0, 0, nullptr},
    {SYSCALL_MISC, syscall_misc, nullptr, 0, 0, nullptr},
    {SYSCALL_GDROM2, syscall_gdrom, nullptr, 0, 0, nullptr},
};

}  // namespace

// The event is only created here; start_read() arms it. The flash pointer borrows the buffer that
// the system's memory owns, and the callback holds this object's address, which is why a Bios
// cannot be copied.
Bios::Bios(System& system) : system(&system), flash(system.memory.flash.get()) {
    event = system.scheduler.add("gdrom-hle", [this](uint64_t, uint64_t) { transfer_step(); });
}

// Another Bios may have been installed since, and its claim on current_bios must survive this
// one's end.
Bios::~Bios() {
    if (current_bios == this) current_bios = nullptr;
}

// The map's transparent comparison lets find() take the string_view as it is, so a string is built
// only for a name's first count.
void Bios::count(std::string_view name) {
    auto it = counters.find(name);
    if (it == counters.end()) {
        counters.emplace(std::string(name), 1);
    } else {
        ++it->second;
    }
}

// True when something follows single stores: write hashing, the journal, or a watch over a range
// that is not empty. A plain memcpy into RAM would pass these by, so boot() and transfer_step()
// then store word by word.
bool Bios::write_observed() const {
    const mem::ConsoleMemory& m = system->memory;
    return m.hash_writes || m.journal || (m.on_watch && m.watch_lo < m.watch_hi);
}

void Bios::install() {
    current_bios = this;
    if (!entries_registered) {
        sh4::register_functions(SYSCALL_TABLE, std::size(SYSCALL_TABLE));
        entries_registered = true;
    }
    // An empty reason keeps the image, and with it whatever the guest saved there; any other text
    // means a full format.
    flash_formatted = flash_format_reason(flash);
    if (!flash_formatted.empty()) flash_format(flash, region[0], region[1], region[2], FACTORY_TEXT);
    Memory& mem = system->memory;
    sh4::guest_write32(mem, VECTOR_SYSINFO, SYSCALL_SYSINFO);
    sh4::guest_write32(mem, VECTOR_FONT, SYSCALL_FONT);
    sh4::guest_write32(mem, VECTOR_FLASHROM, SYSCALL_FLASHROM);
    sh4::guest_write32(mem, VECTOR_GDROM, SYSCALL_GDROM);
    sh4::guest_write32(mem, VECTOR_GDROM2, SYSCALL_GDROM2);
    sh4::guest_write32(mem, VECTOR_MISC, SYSCALL_MISC);
    gdrom_state.reset();
}

void Bios::boot(uint32_t entry) {
    // The fill comes before install() because the vectors and the system-information block lie
    // inside these 64 KiB and would be wiped by a later fill.
    std::memset(system->memory.ram.get(), 0xFF, BOOT_FILL_SIZE);
    install();

    sh4::Context& ctx = system->context;
    ctx = sh4::Context{};
    ctx.r[0] = 0xAC0005D8;
    ctx.r[1] = 0x00000009;
    ctx.r[2] = 0xAC00940C;
    ctx.r[4] = 0xAC008300;
    ctx.r[5] = 0xF4000000;
    ctx.r[6] = 0xF4002000;
    ctx.r[7] = 0x00000070;
    ctx.r[15] = 0x8C00F400;
    ctx.pc = entry;
    ctx.pr = 0xAC00043C;
    ctx.gbr = 0x8C000000;
    ctx.vbr = 0x8C000000;
    ctx.sr = BOOT_SR;
    // The T bit has a field of its own beside sr, so it is set in both places.
    ctx.t = 1;
    ctx.ssr = BOOT_SSR;
    ctx.spc = 0x8C000776;
    ctx.sgr = 0x8D000000;
    ctx.dbr = 0x8C000010;
    ctx.fpscr = sh4::FPSCR_RESET;  // FR clear: no bank to swap; the modes are the guest's to take

    // The boot ROM leaves the system-information block behind; the game's
    // registers stay as set above.
    sh4::Context scratch = ctx;
    // Function 0 is write_block. Its result and cycle charge land in the copy, but the "sysinfo"
    // counter still goes up by one at boot.
    scratch.r[7] = 0;
    sysinfo(scratch, system->memory);

    const gdrom::Track* track = disc ? disc->data_track() : nullptr;
    // Without a disc or a data track the sector area keeps its 0xFF fill.
    if (!track) return;
    const bool observed = write_observed();
    uint8_t sector[gdrom::USER_DATA_SIZE];
    for (uint32_t i = 0; i < BOOT_SECTOR_COUNT; ++i) {
        // An unreadable sector ends the copy: the sectors before it stay, and the rest of the area
        // keeps 0xFF.
        if (!disc->read_user_data(track->start + i, sector)) break;
        // Sector 3 goes to 0x8C008000 + 3 * 2048 = 0x8C009800. All sixteen end at 0x8C010000, just
        // where the fill ends.
        const uint32_t address = BOOT_SECTORS + i * gdrom::USER_DATA_SIZE;
        if (!observed) {
            std::memcpy(system->memory.ram.get() + (address & mem::RAM_OFFSET_MASK), sector, sizeof sector);
            continue;
        }
        for (uint32_t w = 0; w < sizeof sector; w += 4) {
            uint32_t word;
            std::memcpy(&word, sector + w, 4);
            sh4::guest_write32(system->memory, address + w, word);
        }
    }
}

void Bios::sysinfo(sh4::Context& ctx, Memory& mem) {
    ctx.cycles += SYSCALL_CYCLES;
    count("sysinfo");
    switch (static_cast<SysinfoFunction>(ctx.r[7])) {
        case SysinfoFunction::write_block: {
            // The console's identifier, then the start of the factory text.
            uint8_t block[SYSINFO_BLOCK_SIZE] = {};
            // Bytes 0 to 7 take the identifier and bytes 8 to 12 the text's prefix; bytes 13 to 23
            // stay zero.
            std::memcpy(block, flash + SYSTEM_ID_OFFSET, SYSTEM_ID_SIZE);
            std::memcpy(block + SYSTEM_ID_SIZE, flash + FACTORY_TEXT_OFFSET, FACTORY_PREFIX_SIZE);
            for (uint32_t i = 0; i < SYSINFO_BLOCK_SIZE; ++i)
                sh4::guest_write8(mem, SYSINFO_BLOCK + i, block[i]);
            ctx.r[0] = 0;
            break;
        }
        case SysinfoFunction::id_size:
            // R4 is an index: 9 gives 704, 10 gives the failure value.
            ctx.r[0] = ctx.r[4] < SYSINFO_ID_COUNT ? SYSINFO_ID_SIZE : FAILED;
            break;
        case SysinfoFunction::block_address:
            ctx.r[0] = SYSINFO_BLOCK;
            break;
        default:
            count("sysinfo.unknown");
            ctx.r[0] = FAILED;
            break;
    }
}

void Bios::font(sh4::Context& ctx) {
    ctx.cycles += SYSCALL_CYCLES;
    count("font");
    switch (static_cast<FontFunction>(ctx.r[1])) {
        case FontFunction::address:
            ctx.r[0] = FONT_ADDRESS;
            break;
        case FontFunction::lock:
        // Nothing records a lock, so locking twice or unlocking first succeeds as well.
        case FontFunction::unlock:
            ctx.r[0] = 0;
            break;
        default:
            ctx.r[0] = FAILED;
            break;
    }
}

void Bios::flashrom(sh4::Context& ctx, Memory& mem) {
    ctx.cycles += SYSCALL_CYCLES;
    count("flashrom");
    const uint32_t offset = ctx.r[4];
    const uint32_t address = ctx.r[5];
    // Offsets wrap around the image; a count beyond the image's size would
    // only go round it again.
    const uint32_t length = std::min(ctx.r[6], FLASH_IMAGE_SIZE);
    switch (static_cast<FlashFunction>(ctx.r[7])) {
        case FlashFunction::partition: {
            uint32_t start, size;
            // Here R4 is a partition number, not an offset. On failure nothing is written to the
            // guest's buffer.
            if (!flash_partition(ctx.r[4], start, size)) {
                ctx.r[0] = FAILED;
                break;
            }
            sh4::guest_write32(mem, address, start);
            sh4::guest_write32(mem, address + 4, size);
            ctx.r[0] = 0;
            break;
        }
        case FlashFunction::read:
            for (uint32_t i = 0; i < length; ++i) {
                // With offset 0x1FFFE and length 4 the bytes come from 0x1FFFE, 0x1FFFF, 0 and 1.
                sh4::guest_write8(mem, address + i, flash[(offset + i) % FLASH_IMAGE_SIZE]);
            }
            ctx.r[0] = 0;
            break;
        case FlashFunction::program:
            // Programming can only clear bits.
            for (uint32_t i = 0; i < length; ++i) {
                // Programming 0x3C over 0xF0 leaves 0x30. Bits return to 1 only by an erase, which
                // is why the old value is combined and not replaced.
                flash[(offset + i) % FLASH_IMAGE_SIZE] &= sh4::guest_read8(mem, address + i);
            }
            // Success returns the byte count after clamping, where a read returns 0.
            ctx.r[0] = length;
            break;
        case FlashFunction::erase:
            // Erase does not wrap its offset as read and program do. The partitions cover the
            // image, so this value survives only for offsets of 0x20000 and up. Offset 0x1A010
            // erases all of partition 0.
            ctx.r[0] = FAILED;
            for (unsigned p = 0; p < FLASH_PARTITIONS; ++p) {
                uint32_t start, size;
                flash_partition(p, start, size);
                if (offset >= start && offset - start < size) {
                    flash_erase(flash, p);
                    ctx.r[0] = 0;
                }
            }
            break;
        default:
            count("flashrom.unknown");
            ctx.r[0] = FAILED;
            break;
    }
}

void Bios::misc(sh4::Context& ctx) {
    ctx.cycles += SYSCALL_CYCLES;
    count("sysmisc");
    switch (static_cast<MiscFunction>(ctx.r[4])) {
        case MiscFunction::version:
            ctx.r[0] = MISC_VERSION;
            break;
        case MiscFunction::disc_check:
            ctx.r[0] = disc ? 0 : FAILED;
            break;
        default:
            // An unknown function succeeds here, unlike in the other calls.
            ctx.r[0] = 0;
            break;
    }
}

namespace {

// A call through a vector after its Bios is gone gets the guest's failure value.
template <typename Call>
void forward(sh4::Context& ctx, Call call) {
    if (current_bios) {
        call(*current_bios);
    } else {
        ctx.r[0] = FAILED;
    }
}

}  // namespace

void syscall_sysinfo(sh4::Context& ctx, Memory& mem) {
    forward(ctx, [&](Bios& bios) { bios.sysinfo(ctx, mem); });
}

void syscall_font(sh4::Context& ctx, Memory&) {
    forward(ctx, [&](Bios& bios) { bios.font(ctx); });
}

void syscall_flashrom(sh4::Context& ctx, Memory& mem) {
    forward(ctx, [&](Bios& bios) { bios.flashrom(ctx, mem); });
}

void syscall_gdrom(sh4::Context& ctx, Memory& mem) {
    forward(ctx, [&](Bios& bios) { bios.gdrom(ctx, mem); });
}

void syscall_misc(sh4::Context& ctx, Memory&) {
    forward(ctx, [&](Bios& bios) { bios.misc(ctx); });
}

}  // namespace zarn::hle
