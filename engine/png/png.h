// The PNG reader and writer. The writer stores 8-bit RGBA without interlacing
// or ancillary chunks; the reader takes 8-bit channels without interlacing in
// colour types 0, 2, 3, 4 and 6 (tRNS honoured for palettes and colour keys),
// and refuses anything else with a message beginning "png: ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::png {

// A pixel is one 32-bit word holding R, G, B and straight alpha from the low
// byte up (R, G, B, A in memory order); rows top to bottom
// without padding. A failed decode leaves an empty image.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> rgba;
};

// The complete PNG file of width x height pixels. It cannot fail.
std::vector<uint8_t> encode(const uint32_t* rgba, uint32_t width, uint32_t height);

// Encodes and writes the file; true only when every byte was written and the
// file closed. It prints nothing: callers report a failure in their words.
bool write_file(const std::filesystem::path& path, const uint32_t* rgba, uint32_t width, uint32_t height);

// Decodes a PNG file held in memory. On failure out is empty and error (when
// given) receives one message; on success error is left alone. An image of
// more than max_pixels pixels is refused before anything is allocated for it.
bool decode(const uint8_t* data, size_t size, Image& out, std::string* error,
            uint64_t max_pixels = UINT64_MAX);

// Reads the whole file and decodes it.
bool read_file(const std::filesystem::path& path, Image& out, std::string* error);

// Appends one chunk: big-endian length, the 4-letter type, the data, the CRC-32
// of type and data.
void write_chunk(std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& data);

// Reverses one row's filter in place; prior is the row above, already
// reconstructed. False for a filter type above 4.
bool unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t length,
                  unsigned bytes_per_pixel);

// The CRC-32 of PNG chunks (ISO 3309), continuing from crc (0 to start).
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace zarn::png
