// libFuzzer harness for the CHD reader: the input is the whole file, opened by
// path through an in-memory file; the header, the hunk map and the track
// metadata are read, then sectors of every track and the ISO 9660 listing.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/gdrom/chd_disc.h"
#include "engine/gdrom/iso9660.h"

namespace {

using namespace zarn::gdrom;

// One in-memory file for the process, rewritten for each input.
int memory_file() {
    static const int fd = [] {
        const int f = memfd_create("fuzz.chd", 0);
        if (f < 0) std::abort();
        return f;
    }();
    return fd;
}

uint64_t be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// libchdr finds a metadata entry by walking the chain from its start, and
// walks a chain that loops tens of thousands of entries before it gives up:
// a tenth of a second for each such input, most of the fuzzer's time once
// mutations make loops. The reader's own bound on entries is unit-tested, so
// a chain that comes back to an entry it passed is left out here.
bool metadata_chain_loops(const uint8_t* data, size_t size) {
    if (size < 16 || std::memcmp(data, "MComprHD", 8) != 0) return false;
    const uint32_t version = uint32_t{data[12]} << 24 | data[13] << 16 | data[14] << 8 | data[15];
    // Where the header keeps the first entry's offset: versions 3 and 4, 5.
    const size_t first = version == 3 || version == 4 ? 36 : version == 5 ? 48 : 0;
    if (first == 0 || first + 8 > size) return false;
    std::unordered_set<uint64_t> seen;
    // Each entry: tag, flags, length (8 bytes), then the next entry's offset.
    for (uint64_t entry = be64(data + first); entry != 0 && entry <= size - 16;
         entry = be64(data + entry + 8)) {
        if (!seen.insert(entry).second) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (metadata_chain_loops(data, size)) return -1;  // not added to the corpus
    const int fd = memory_file();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::string error;
    std::unique_ptr<Disc> disc = open_chd(path, error);
    if (!disc) {
        if (error.empty()) std::abort();
        return 0;
    }
    uint8_t sector[RAW_SECTOR_SIZE];
    for (const Track& t : disc->tracks) {
        if (t.count == 0) continue;
        disc->read_sector(t.start, sector);
        disc->read_sector(t.start + t.count / 2, sector);
        disc->read_sector(t.start + t.count - 1, sector);
        disc->read_user_data(t.start + t.count - 1, sector);
    }
    Toc toc;
    disc->build_toc(0, toc);
    disc->build_toc(1, toc);
    std::vector<IsoEntry> entries;
    list_iso9660(*disc, entries);
    std::vector<uint8_t> boot;
    read_iso_file(*disc, "", boot);
    return 0;
}
