// What a run shows the translator missed, as TOML for the game's
// configuration: the untranslated call targets inside the boot image (a
// [functions] extra list) and the stretches of low RAM that reproduce the
// image, copied there and run (relocations entries).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/game_config.h"
#include "engine/mem/fault_log.h"

// The search covers RAM below the load address, capped at its first 64 KiB.
constexpr uint32_t RELOCATION_SCAN_LIMIT = 0x10000;
// Shorter matches are coincidences, not copies.
constexpr size_t RELOCATION_MIN_LENGTH = 48;

// ram is the whole of main RAM; bootstrap is the RAM from offset 0x8000 as
// it was right after the boot, before the image was copied in. Returns the
// [[relocations]] entries, empty when there is none.
std::string find_relocations(const uint8_t* ram, std::span<const uint8_t> image, uint32_t link_address,
                             uint32_t load_address, std::span<const uint8_t> bootstrap,
                             const std::vector<Relocation>& configured);

// Every mirror of main RAM in the area-3 form in which [functions] addresses
// are written.
constexpr uint32_t link_space(uint32_t address) {
    return (address & 0x13FFFFFF) + 0x0C000000;
}

// The [functions] extra list of the untranslated targets inside the image
// that extra does not list yet, in any mirror form; empty when there is none.
std::string suggest_config(const zarn::mem::FaultLog& targets, uint32_t link_address, size_t image_size,
                           const std::vector<uint32_t>& extra);
