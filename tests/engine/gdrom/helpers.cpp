/*
 * Supplies fixture paths and a disc whose sectors live in a map keyed by LBA. A read needs both a
 * track covering the LBA and a stored sector, so a test can make reads fail by leaving either out.
 * Filling the map before reading is up to the caller.
 */
#include "helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gdrom_test {

fs::path fixture(const std::string& name) {
    return fs::path(GDROM_FIXTURES) / name;
}

bool MemDisc::read_sector(uint32_t lba, uint8_t* out) {
    // Counted before the checks, so failed reads count as well.
    reads++;
    const zarn::gdrom::Track* t = find_track(lba);
    auto it = sectors.find(lba);
    if (!t || it == sectors.end()) return false;
    // A stored sector shorter than the track's size leaves the rest of `out` untouched.
    std::memcpy(out, it->second.data(), std::min<size_t>(t->sector_size, it->second.size()));
    return true;
}

std::unique_ptr<MemDisc> mem_disc_from_image(const std::vector<uint8_t>& image, uint32_t start) {
    auto disc = std::make_unique<MemDisc>();
    // A partial last sector is dropped: 5000 bytes make 2 sectors.
    const uint32_t count = static_cast<uint32_t>(image.size() / 2048);
    disc->tracks.push_back({1, start, count, 2048, true});
    for (uint32_t i = 0; i < count; i++)
        disc->sectors[start + i].assign(image.begin() + i * 2048, image.begin() + (i + 1) * 2048);
    return disc;
}

}  // namespace gdrom_test
