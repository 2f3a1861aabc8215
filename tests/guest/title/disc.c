/* The disc through the BIOS's GD-ROM system call: the drive check, the table
 * of contents, sector reads by frame address, and the ISO 9660 file system
 * of the data track, read as a game reads it. The title carries the CRC-32
 * of every asset file it was built with. */
#include "assets.h"
#include "title.h"

#define GDROM_VECTOR 0x8C0000BC
#define GD_SEND 0
#define GD_CHECK 1
#define GD_MAIN_LOOP 2
#define GD_INIT 3
#define GD_CHECK_DRIVE 4
#define GD_TRANSFER_END 5
#define CMD_READ 16
#define CMD_TOC 19
#define STATE_BUSY 1
#define STATE_COMPLETE 2
#define DISC_PRESENT 1
#define DISC_GDROM 0x80
#define FAD_OFFSET 150
#define SECTOR 2048
#define DIRECTORY_SECTORS 4

/* Set by disc_open; root_lba is a block address that read_sectors converts to a frame address. */
static u32 data_lba;
static u32 root_lba, root_size;
/* Holds the volume descriptor while disc_open runs, then the root directory that find_record
   walks; loading anything else here would invalidate its records. */
static u8 directory[DIRECTORY_SECTORS * SECTOR] __attribute__((aligned(32)));
static u32 toc[102];

/* The entry point is fetched from the vector on each call. The function number travels as the
   fourth argument, r7 in the SH calling convention. */
static s32 gdrom(u32 function, u32 r4, u32 r5) {
    s32 (*call)(u32, u32, u32, u32) = (s32(*)(u32, u32, u32, u32))rd32(GDROM_VECTOR);
    return call(r4, r5, 0, function);
}

/* Sends a command and runs the drive until the request completes. */
static int gd_command(u32 command, u32* params) {
    /* An id of 0 counts as a refused request and fails without polling. */
    const s32 id = gdrom(GD_SEND, command, (u32)params);
    if (id == 0) return 0;
    u32 result[4];
    for (;;) {
        gdrom(GD_MAIN_LOOP, 0, 0);
        const s32 state = gdrom(GD_CHECK, (u32)id, (u32)result);
        if (state != STATE_BUSY) return state == STATE_COMPLETE;
    }
}

/* LBA 45016 is requested as frame 45166. params can live on the stack because gd_command does not
   return while the request is busy. */
static int read_sectors(u32 lba, u32 count, void* destination) {
    u32 params[4] = {lba + FAD_OFFSET, count, (u32)destination, 0};
    const int ok = gd_command(CMD_READ, params);
    gdrom(GD_TRANSFER_END, 0, 0);
    return ok;
}

/* Built from bytes because the fields at offsets 2 and 10 of a record need not be 4-byte aligned,
   and the SH-4 faults on a misaligned long load. */
static u32 le32(const u8* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24;
}

/* Must succeed before disc_read_file is used, since it fills directory and root_size. */
int disc_open(void) {
    gdrom(GD_INIT, 0, 0);
    u32 drive[2];
    gdrom(GD_CHECK_DRIVE, (u32)drive, 0);
    if (drive[0] != DISC_PRESENT) {
        put_text("disc: none\n");
        return 0;
    }
    /* The data track is the last data track of the area that holds the game. */
    u32 params[4] = {drive[1] == DISC_GDROM ? 1u : 0u, (u32)toc, 0, 0};
    if (!gd_command(CMD_TOC, params)) {
        put_text("disc: no table of contents\n");
        return 0;
    }
    const u32 first = (toc[99] >> 16) & 0xFF, last = (toc[100] >> 16) & 0xFF;
    u32 track = 0;
    /* The bounds keep t - 1 inside the track entries, which end before toc[99]. Later matches
       overwrite earlier ones, so data tracks 3 and 5 give 5. */
    for (u32 t = first; t >= 1 && t <= last && t <= 99; ++t) {
        if (toc[t - 1] & 0x40000000) track = t;
    }
    put_text(drive[1] == DISC_GDROM ? "disc: GD-ROM, " : "disc: CD, ");
    if (!track) {
        put_text("no data track\n");
        return 0;
    }
    /* The low 24 bits are a frame address: 0x4100B05E holds 45150, which gives LBA 45000. */
    data_lba = (toc[track - 1] & 0xFFFFFF) - FAD_OFFSET;
    put_text("data track ");
    put_dec(track);
    put_text(" at LBA ");
    put_dec(data_lba);
    put_char('\n');

    /* The primary volume descriptor is the data track's sector 16. */
    if (!read_sectors(data_lba + 16, 1, directory) || directory[0] != 1 ||
        !text_equal_n(directory + 1, "CD001", 5)) {
        put_text("disc: no ISO 9660 file system\n");
        return 0;
    }
    /* The root's own record sits at byte 156 of the descriptor; its fields must be copied out
       before the last read overwrites the buffer. */
    root_lba = le32(directory + 156 + 2);
    root_size = le32(directory + 156 + 10);
    put_text("disc: volume \"");
    for (int i = 40; i < 72 && directory[i] != ' '; ++i) put_char((char)directory[i]);
    put_text("\"\n");
    /* Records beyond the four buffered sectors are not searched. */
    if (root_size > sizeof directory) root_size = sizeof directory;
    return read_sectors(root_lba, (root_size + SECTOR - 1) / SECTOR, directory);
}

/* A directory record whose name (without ";1") is name, or null. */
static const u8* find_record(const char* name) {
    u32 at = 0;
    while (at < root_size) {
        const u8* r = directory + at;
        if (r[0] == 0) {
            /* Zero length marks padding: from offset 1900 the walk resumes at 2048. */
            at = (at / SECTOR + 1) * SECTOR; /* records never cross a sector */
            continue;
        }
        const u32 length = r[32];
        u32 i = 0;
        while (i < length && r[33 + i] != ';' && name[i] && r[33 + i] == (u8)name[i]) ++i;
        /* Both names must end together, so "A.TX" does not match "A.TXT"; flag bit 1 marks a
           directory, which is skipped. */
        if (!name[i] && (i == length || r[33 + i] == ';') && !(r[25] & 2)) return r;
        at += r[0];
    }
    return 0;
}

s32 disc_read_file(const char* name, void* buffer, u32 capacity) {
    const u8* r = find_record(name);
    if (!r) return -1;
    const u32 size = le32(r + 10), sectors = (size + SECTOR - 1) / SECTOR;
    /* Whole sectors are written, so a 2049-byte file needs 4096 bytes of room. */
    if (sectors * SECTOR > capacity) return -1;
    if (!read_sectors(le32(r + 2), sectors, buffer)) return -1;
    return (s32)size;
}

int disc_check_assets(void) {
    static u8 file[ASSET_CAPACITY] __attribute__((aligned(32)));
    u32 changed = 0;
    for (u32 i = 0; i < sizeof ASSETS / sizeof ASSETS[0]; ++i) {
        const struct Asset* a = &ASSETS[i];
        put_text("disc: ");
        put_text(a->name);
        const s32 size = disc_read_file(a->name, file, sizeof file);
        if (size < 0) {
            put_text(" missing\n");
            changed++;
            continue;
        }
        /* Covers the file's bytes, not the rest of its last sector. */
        const u32 digest = crc32(file, (u32)size, 0);
        put_char(' ');
        put_dec((u32)size);
        put_text(" bytes, crc32 ");
        put_hex(digest, 8);
        if ((u32)size == a->size && digest == a->crc) {
            put_text(", as built\n");
        } else if (a->mod_size && (u32)size == a->mod_size && digest == a->mod_crc) {
            /* A match with the mod's size and CRC does not count as changed. */
            put_text(", the sample mod's\n");
        } else {
            put_text(", changed\n");
            changed++;
        }
        if (text_equal(a->name, "GREETING.TXT")) {
            put_text("greeting: ");
            /* The file has no terminator, so size bounds the line. */
            for (s32 k = 0; k < size && file[k] != '\n'; ++k) put_char((char)file[k]);
            put_char('\n');
        }
    }
    if (changed) {
        put_text("disc: not as built (");
        put_dec(changed);
        put_text(changed == 1 ? " file)\n" : " files)\n");
        return 0;
    }
    put_text("disc ok\n");
    return 1;
}
