// libFuzzer harness for the CHD reader: the input is the whole file, opened by
// path through an in-memory file; the header, the hunk map and the track
// metadata are read, then sectors of every track and the ISO 9660 listing.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
