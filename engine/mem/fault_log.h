// A log counting accesses per (address, size, direction), with at most 4,096
// distinct entries. The memory map keeps its
// unmapped accesses in one, the machine its untranslated call targets.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zarn::mem {

struct Fault {
    uint32_t addr = 0;
    uint32_t size = 0;  // bytes
    bool write = false;
    uint64_t count = 0;
};

class FaultLog {
public:
    static constexpr size_t capacity = 4096;

    void record(uint32_t addr, uint32_t size, bool write);
    // Sorted by address, reads before writes at the same address.
    std::vector<Fault> entries() const;
    // One line per entry, then a line with the number of dropped distinct accesses.
    std::string report() const;

    uint64_t total = 0;    // every recorded access
    uint64_t dropped = 0;  // accesses that needed a new entry while the log was full

private:
    std::unordered_map<uint64_t, Fault> map_;
};

}  // namespace zarn::mem
