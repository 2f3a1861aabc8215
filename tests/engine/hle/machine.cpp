/*
 * Supplies what the GD-ROM tests run on: repeatable noise, a disc held in memory, a disc image
 * built with genisoimage and a machine whose system calls can be made from host code. Both discs
 * take their contents from noise(), so a test can compare delivered bytes with a known source.
 */
#include "machine.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "engine/sh4/helpers.h"
#include "engine/sh4/runtime.h"

namespace hle_test {

// The standard fixes the output of mt19937, so one seed gives the same bytes on each platform.
std::vector<uint8_t> noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Fails, leaving out untouched, when the lba is outside the tracks or has no stored sector.
bool MemDisc::read_sector(uint32_t lba, uint8_t* out) {
    const zarn::gdrom::Track* t = find_track(lba);
    auto it = sectors.find(lba);
    if (!t || it == sectors.end()) return false;
    std::memcpy(out, it->second.data(), it->second.size());
    return true;
}

void MemDisc::add_track(uint32_t number, uint32_t start, uint32_t count, bool data, uint32_t seed) {
    tracks.push_back({number, start, count, 2048, data});
    for (uint32_t i = 0; i < count; ++i) sectors[start + i] = noise(2048, seed + i);
    zarn::gdrom::finish_tracks(*this);
}

// Builds the files in dir, which must outlive the image's use, since only paths to the tracks are
// kept.
GdImage::GdImage(const TempDir& dir) {
    system_area = noise(16 * 2048, 11);
    std::memcpy(system_area.data(), "KRELLMARK BOOT  ", 16);
    write_file(dir / "ip.bin", system_area);
    fs::create_directories(dir / "tree");
    // Twelve sectors, the last one not full.
    file = noise(12 * 2048 - 100, 12);
    write_file(dir / "tree" / "DATA.BIN", file);
    write_file(dir / "tree" / "1ST_READ.BIN", noise(5000, 13));

    const std::string d = quote(dir.path().string());
    run("cd " + d + " && genisoimage -quiet -G ip.bin -V KRELL -l -o track01.iso tree 2>&1");
    // Numbers the extents from 45,000, so they match the track's place on the disc.
    run("cd " + d + " && genisoimage -quiet -G ip.bin -V KRELL -l -C 0,45000 -o track03.iso tree 2>&1");
    track1 = dir / "track01.iso";
    track3 = dir / "track03.iso";
    track1_sectors = static_cast<uint32_t>(fs::file_size(track1) / 2048);
    track3_sectors = static_cast<uint32_t>(fs::file_size(track3) / 2048);
    write_file(dir / "track02.raw", noise(300 * 2352, 14));
    gdi = dir / "disc.gdi";
    const std::string sheet = "3\n1 0 4 2048 track01.iso 0\n2 " + std::to_string(track1_sectors + 150) +
                              " 0 2352 track02.raw 0\n3 45000 4 2048 track03.iso 0\n";
    write_file(gdi, std::vector<uint8_t>(sheet.begin(), sheet.end()));
}

Machine::Machine() {
    system.install();
    bios.install();
}

// Runs the host function registered for the entry, without interpreting guest code, and returns
// r0. An unregistered address throws.
uint32_t Machine::call(uint32_t entry, uint32_t r4, uint32_t r5, uint32_t r6, uint32_t r7) {
    zarn::sh4::Context& ctx = system.context;
    ctx.r[4] = r4;
    ctx.r[5] = r5;
    ctx.r[6] = r6;
    ctx.r[7] = r7;
    zarn::sh4::HostEntry host = zarn::sh4::lookup_entry(entry, &system.memory);
    if (!host) throw std::runtime_error("no system-call entry");
    host(ctx, system.memory);
    return ctx.r[0];
}

uint32_t Machine::read32(uint32_t addr) {
    return zarn::sh4::guest_read32(system.memory, addr);
}

void Machine::write32(uint32_t addr, uint32_t value) {
    zarn::sh4::guest_write32(system.memory, addr, value);
}

}  // namespace hle_test
