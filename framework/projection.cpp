#include "framework/projection.h"

#include <algorithm>
#include <bit>

#include "framework/guest_memory.h"

namespace kelvara {

namespace {

// 320 x 4/3: the float's 4:3 value times the 4:3 aspect.
constexpr float SCALE = 426.66669f;
constexpr float NARROWEST = 1.3333334f;  // 4:3
constexpr float WIDEST = 3.5555556f;     // 32:9

float widened(float aspect) {
    // NaN goes to 4:3 too. The hook runs in the host's rounding (to
    // nearest), the same as a quotient the compiler folds for a bound.
    const float a = aspect >= NARROWEST ? std::min(aspect, WIDEST) : NARROWEST;
    return SCALE / a;
}

}  // namespace

void patch_projection(zarn::Memory& memory, const ProjectionFloat& where, ProjectionMemo& memo,
                      float aspect) {
    const uint32_t bits = guest::read32(memory, where.address);
    const bool recognised = bits == std::bit_cast<uint32_t>(where.stored[0]) ||
                            bits == std::bit_cast<uint32_t>(where.stored[1]) ||
                            (memo.written && bits == std::bit_cast<uint32_t>(memo.last));
    if (!recognised) {
        // The game stored a value of its own: leave it until it stores a
        // 4:3 value again.
        memo.written = false;
        return;
    }
    const float v = widened(aspect);
    const uint32_t want = std::bit_cast<uint32_t>(v);
    if (bits != want) {
        guest::write32(memory, where.address, want);
        ProjectionWrites& writes = projection_writes();
        writes.address = where.address;
        ++writes.count;
        writes.last = v;
    }
    memo.last = v;
    memo.written = true;
}

ProjectionWrites& projection_writes() {
    static ProjectionWrites writes;
    return writes;
}

}  // namespace kelvara
