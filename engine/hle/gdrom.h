// The GD-ROM drive as the BIOS's GD-ROM system call presents it: the command
// state of the one request the drive works on at a time. The commands run at a
// high level against the disc image; reads are paced by a scheduler event.
#pragma once

#include <cstdint>

namespace zarn::hle {

// Request states the check function reports.
constexpr int32_t GDROM_IDLE = 0;
constexpr int32_t GDROM_BUSY = 1;
constexpr int32_t GDROM_COMPLETE = 2;
constexpr int32_t GDROM_ERROR = -1;

// Sense keys in result word 0 of a failed request.
constexpr uint32_t GDROM_NOT_READY = 2;        // no disc
constexpr uint32_t GDROM_MEDIUM_ERROR = 3;     // a sector that cannot be read
constexpr uint32_t GDROM_ILLEGAL_REQUEST = 5;  // a command the drive does not know

// Drive commands.
constexpr uint32_t GDROM_CMD_PIOREAD = 16;
constexpr uint32_t GDROM_CMD_DMAREAD = 17;
constexpr uint32_t GDROM_CMD_GETTOC = 19;
constexpr uint32_t GDROM_CMD_STOP = 24;
constexpr uint32_t GDROM_CMD_GETMODE = 30;
constexpr uint32_t GDROM_CMD_SETMODE = 31;
constexpr uint32_t GDROM_CMD_GETSCD = 34;
constexpr uint32_t GDROM_CMD_GETSES = 35;
constexpr uint32_t GDROM_CMD_GETVER = 40;

// The drive transfers at most this many sectors between two firings of its event.
constexpr uint32_t GDROM_SECTORS_PER_STEP = 5;
constexpr uint64_t GDROM_CYCLES_PER_SECTOR = 4096;  // a short read or a read's tail
constexpr uint64_t GDROM_LONG_STEP = 1000000;       // 5 ms at 200 MHz
constexpr uint64_t GDROM_EMPTY_READ_DELAY = 1000;

struct GdromState {
    int32_t state = GDROM_IDLE;
    uint32_t command = 0;
    uint32_t params[4] = {};
    // Word 0 the error code, word 2 the bytes transferred or the reply's size.
    uint32_t result[4] = {};
    uint32_t request_id = 0;
    uint32_t next_request_id = 1;
    uint32_t lba = 0;  // the next sector to read
    uint32_t remaining = 0;
    uint32_t total = 0;
    uint32_t destination = 0;  // guest address of the next sector
    uint32_t mode[4] = {0, 0x00000E10, 0x00000019, 8};

    void reset() { *this = GdromState{}; }
};

}  // namespace zarn::hle
