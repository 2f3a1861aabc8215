/*
 * Tallies accesses in a hash map under a packed key, and turns the map into a sorted list or text
 * only when asked, so recording stays cheap.
 */
#include "engine/mem/fault_log.h"

#include <algorithm>
#include <cstdio>

namespace zarn::mem {

void FaultLog::record(uint32_t addr, uint32_t size, bool write) {
    ++total;
    // The fields don't overlap while size is below 128: a 4-byte write at 0x10 gives 0x1000 | 8 |
    // 1 = 0x1009.
    uint64_t key = (uint64_t{addr} * 256) | (uint64_t{size} * 2) | uint64_t{write};
    auto it = map_.find(key);
    if (it != map_.end()) {
        ++it->second.count;
    } else if (map_.size() < capacity) {
        // A full log still counts repeats of the keys it already holds.
        map_.emplace(key, Fault{addr, size, write, 1});
    } else {
        ++dropped;
    }
}

std::vector<Fault> FaultLog::entries() const {
    std::vector<Fault> out;
    out.reserve(map_.size());
    for (const auto& [key, fault] : map_) out.push_back(fault);
    // Map order is arbitrary, hence the sort; entries differing only in size compare equal, so
    // their relative order is unspecified.
    std::sort(out.begin(), out.end(), [](const Fault& a, const Fault& b) {
        if (a.addr != b.addr) return a.addr < b.addr;
        return !a.write && b.write;
    });
    return out;
}

std::string FaultLog::report() const {
    std::string out;
    char line[96];
    for (const Fault& f : entries()) {
        std::snprintf(line, sizeof line, "0x%08x %s%u x%llu\n", f.addr, f.write ? "w" : "r", f.size,
                      static_cast<unsigned long long>(f.count));
        out += line;
    }
    if (dropped != 0) {
        std::snprintf(line, sizeof line, "(%llu more unique faults not recorded)\n",
                      static_cast<unsigned long long>(dropped));
        out += line;
    }
    return out;
}

}  // namespace zarn::mem
