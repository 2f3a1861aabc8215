// libFuzzer harness for the PNG decoder. The first byte picks how the rest is
// used: 0 as a file; 1 as a file whose chunk CRCs are put right first, so that
// mutations reach past the CRC check; 2 as the parts of an image (IHDR fields,
// palette, colour key, filtered rows) that the harness compresses and wraps,
// and whose decoded pixels must survive encode and decode unchanged; 3 as a
// zlib stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "engine/png/zlib.h"

namespace {

using namespace zarn::png;

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void repair_crcs(std::vector<uint8_t>& file) {
    for (size_t at = 8; file.size() >= 12 && at <= file.size() - 12;) {
        const uint64_t length = be32(&file[at]);
        if (length > file.size() - at - 12) return;
        const uint32_t crc = crc32(&file[at + 4], length + 4);
        for (int i = 0; i < 4; ++i) file[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

void build_and_check(const uint8_t* data, size_t size) {
    if (size < 8) return;
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, 1 + data[0] % 64);
    put_be32(ihdr, 1 + data[1] % 64);
    ihdr.insert(ihdr.end(), {data[2], data[3], 0, 0, static_cast<uint8_t>(data[4] & 1)});
    const size_t palette_bytes = std::min<size_t>(size_t(data[5]) * 3, size - 8);
    const size_t key_bytes = std::min<size_t>(data[6] % 8, size - 8 - palette_bytes);
    const uint8_t* p = data + 8;
    std::vector<uint8_t> file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    write_chunk(file, "IHDR", ihdr);
    if (data[7] & 1) write_chunk(file, "PLTE", std::vector<uint8_t>(p, p + palette_bytes));
    if (data[7] & 2)
        write_chunk(file, "tRNS", std::vector<uint8_t>(p + palette_bytes, p + palette_bytes + key_bytes));
    const uint8_t* rows = p + palette_bytes + key_bytes;
    const size_t row_bytes = size - (rows - data);
    write_chunk(file, "IDAT", zlib_compress(rows, row_bytes));
    write_chunk(file, "IEND", {});

    Image image;
    std::string error;
    if (!decode(file.data(), file.size(), image, &error)) {
        if (error.empty() || !image.rgba.empty() || image.width != 0) std::abort();
        return;
    }
    if (image.rgba.size() != size_t(image.width) * image.height) std::abort();
    const std::vector<uint8_t> again = encode(image.rgba.data(), image.width, image.height);
    Image twice;
    if (!decode(again.data(), again.size(), twice, nullptr) || twice.rgba != image.rgba) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 4;
    data++;
    size--;
    Image image;
    std::string error;
    if (mode == 0) {
        decode(data, size, image, &error);
    } else if (mode == 1) {
        std::vector<uint8_t> file(data, data + size);
        repair_crcs(file);
        decode(file.data(), file.size(), image, &error);
    } else if (mode == 2) {
        build_and_check(data, size);
    } else {
        std::vector<uint8_t> out;
        const size_t expected = size ? data[0] * 64 : 0;
        if (zlib_decompress(data, size, out, expected, &error) && expected && out.size() > expected)
            std::abort();
    }
    return 0;
}
