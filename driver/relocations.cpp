/*
 * Turns what a run left in RAM and in its fault log into TOML text. find_relocations indexes the
 * image's 16-byte blocks under a hash, looks up low RAM block by block and writes an entry for
 * each long stretch that reproduces the image. suggest_config works on logged call targets instead
 * and keeps those inside the image that are not configured yet. Both only build a string, empty
 * when there is nothing to suggest.
 */
#include "driver/relocations.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t RAM_OFFSET_MASK = 0xFFFFFF;
constexpr uint32_t RAM_BASE = 0x8C000000;
constexpr uint32_t BOOTSTRAP_OFFSET = 0x8000;
constexpr size_t BLOCK = 16;
// Drops the address bits in which mirrors differ: 0x8C010000, 0xAC010000 and 0x0C010000 all become
// 0x00010000.
constexpr uint32_t MIRROR_MASK = 0x13FFFFFF;

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A hash of 16 bytes that treats the two halves differently, so their order matters. Equal keys do
// not prove equal bytes.
uint64_t block_key(const uint8_t* p) {
    return (load64(p) * 0x9E3779B97F4A7C15ull) ^ (load64(p + 8) + 0x632BE59BD9B4E019ull);
}

// Four equal words: fill such as zeros, found everywhere.
bool uniform_block(const uint8_t* p) {
    uint32_t w[4];
    std::memcpy(w, p, sizeof w);
    return w[0] == w[1] && w[1] == w[2] && w[2] == w[3];
}

size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t n) {
    return static_cast<size_t>(std::mismatch(a, a + n, b).first - a);
}

bool inside_configured(uint32_t address, const std::vector<Relocation>& configured) {
    return std::any_of(configured.begin(), configured.end(), [address](const Relocation& r) {
        // The end is computed in 64 bits, so a range reaching the top of the address space does
        // not wrap round to a small value.
        return address >= r.dest && uint64_t{address} < uint64_t{r.dest} + r.size;
    });
}

}  // namespace

std::string find_relocations(const uint8_t* ram, std::span<const uint8_t> image, uint32_t link_address,
                             uint32_t load_address, std::span<const uint8_t> bootstrap,
                             const std::vector<Relocation>& configured) {
    // The keys of the image's blocks, sorted, with their offsets ascending
    // under each key: one binary search per RAM block.
    struct Entry {
        uint64_t key;
        uint32_t offset;
    };
    std::vector<Entry> index;
    index.reserve(image.size() / 4);
    // Both the image and RAM are stepped through in units of 4, so a copy is found only when its
    // source and destination offsets agree modulo 4.
    for (size_t i = 0; i + BLOCK <= image.size(); i += 4) {
        if (!uniform_block(image.data() + i))
            index.push_back({block_key(image.data() + i), static_cast<uint32_t>(i)});
    }
    std::sort(index.begin(), index.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.offset < b.offset;
    });

    std::string out;
    // Stopping at the load address keeps the image from being matched with itself in its own
    // place: a load address of 0x8C008000 limits the scan to 0x8000 bytes.
    const size_t limit = std::min<size_t>(load_address & RAM_OFFSET_MASK, RELOCATION_SCAN_LIMIT);
    size_t b = 0;
    while (b + BLOCK <= limit) {
        size_t length = 0;
        size_t source_offset = 0;
        const uint64_t key = block_key(ram + b);
        auto it = std::lower_bound(index.begin(), index.end(), key,
                                   [](const Entry& e, uint64_t k) { return e.key < k; });
        for (; it != index.end() && it->key == key; ++it) {
            // A key collision only shortens a match: the bytes decide.
            const size_t k = it->offset;
            const size_t n = common_prefix(ram + b, image.data() + k, std::min(image.size() - k, limit - b));
            // The longest match wins. Since offsets ascend under a key, the strict comparison
            // keeps the lowest image offset among equal lengths.
            if (n > length) {
                length = n;
                source_offset = k;
            }
        }
        // The bootstrap the BIOS loaded is already there, as it was.
        const bool bootstrap_as_loaded =
            b >= BOOTSTRAP_OFFSET && length != 0 && b + length <= BOOTSTRAP_OFFSET + bootstrap.size() &&
            std::memcmp(ram + b, bootstrap.data() + (b - BOOTSTRAP_OFFSET), length) == 0;
        const uint32_t address = RAM_BASE + static_cast<uint32_t>(b);
        // Only the first address of a match is checked against the configured entries. A rejected
        // position moves on by one word, and matching starts afresh there.
        if (length < RELOCATION_MIN_LENGTH || bootstrap_as_loaded || inside_configured(address, configured)) {
            b += 4;
            continue;
        }
        const uint32_t source = link_address + static_cast<uint32_t>(source_offset);
        char entry[256];
        // The size is rounded up to whole words while the comment in the entry keeps the exact
        // length: a match of 50 bytes gives size 0x34, which is 52.
        std::snprintf(
            entry, sizeof entry,
            "  [[relocations]]  # RAM 0x%08x reproduces image 0x%08x for %zu bytes\n  source = 0x%08X\n"
            "  size = 0x%zX\n  dest = 0x%08X\n",
            address, source, length, source, (length + 3) & ~size_t{3}, address);
        out += entry;
        // Rounded down here, so that b stays a multiple of 4: after 50 bytes the scan goes on 48
        // further.
        b += length & ~size_t{3};
    }
    return out;
}

std::string suggest_config(const zarn::mem::FaultLog& targets, uint32_t link_address, size_t image_size,
                           const std::vector<uint32_t>& extra) {
    struct Item {
        uint32_t address;
        uint64_t calls;
    };
    std::vector<Item> items;
    // The image's range in the same form as the targets, so that a link
    // address written as any mirror of RAM covers them.
    const uint64_t image_start = link_space(link_address);
    const uint64_t image_end = image_start + image_size;
    for (const zarn::mem::Fault& f : targets.entries()) {
        const uint32_t t = link_space(f.addr);
        if (t < image_start || t >= image_end) continue;
        const bool listed = std::any_of(extra.begin(), extra.end(), [&f](uint32_t e) {
            return (e & MIRROR_MASK) == (f.addr & MIRROR_MASK);
        });
        if (!listed) items.push_back({t, f.count});
    }
    if (items.empty()) return {};
    // Ordering by address makes the text independent of the order in the log.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.address != b.address ? a.address < b.address : a.calls < b.calls;
    });
    std::string out =
        "# Call targets this run reached that the translator had not found. Paste into the game's\n"
        "# TOML, rebuild, and run again: each one seeds discovery, which usually finds more than\n"
        "# the one function. Addresses are in link space, which is what [functions] expects.\n"
        "[functions]\n";
    for (size_t i = 0; i < items.size(); ++i) {
        char line[128];
        // The first line opens the list and the last closes it; a single item does both, as in
        // "extra = [0x0C012340]  # called 1 time". The nine spaces line the later addresses up
        // under the first.
        std::snprintf(line, sizeof line, "%s0x%08X%s  # called %llu time%s\n",
                      i == 0 ? "extra = [" : "         ", items[i].address, i + 1 == items.size() ? "]" : ",",
                      static_cast<unsigned long long>(items[i].calls), items[i].calls == 1 ? "" : "s");
        out += line;
    }
    return out;
}
