// The runs of dirty pages in video memory's map of 4 KiB pages, found in one
// pass over its 64-bit words.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/mem/console_memory.h"

// Calls run(begin, end) with the byte range of every maximal run of set bits,
// from page 0 up; a run through the last page ends at video memory's end.
template <typename Run>
void for_each_dirty_run(const uint64_t (&pages)[zarn::mem::VRAM_PAGES / 64], Run run) {
    constexpr uint32_t count = zarn::mem::VRAM_PAGES;
    uint32_t page = 0;
    while (page < count) {
        const uint64_t set = pages[page >> 6] >> (page & 63);
        if (set == 0) {
            page = (page | 63) + 1;
            continue;
        }
        page += static_cast<uint32_t>(std::countr_zero(set));
        const uint32_t first = page;
        while (page < count) {
            // The bits shifted in from above read as set: the run goes on into
            // the next word.
            const uint64_t clear = ~pages[page >> 6] >> (page & 63);
            if (clear == 0) {
                page = (page | 63) + 1;
                continue;
            }
            page += static_cast<uint32_t>(std::countr_zero(clear));
            break;
        }
        if (page > count) page = count;
        run(first << zarn::mem::VRAM_PAGE_SHIFT, page << zarn::mem::VRAM_PAGE_SHIFT);
    }
}
