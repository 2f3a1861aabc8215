// Texture keys, pack names, packs and dumps: keys against xxhsum over the key
// stream, the name rule, a dump read back as a pack, folder trees with
// repeated keys and links, folders an unprivileged user cannot read, and
// replacements too large to hold or to find memory for.
#include "engine/render/vk/texture_pack.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/alloc_counter.h"
#include "support/files.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace zarn::render::vk;
using zarn::pvr::TextureInfo;
using zarn::test::quote;
using zarn::test::TempDir;

// 8 MiB, 0x800000 bytes. The bounds test below puts textures against exactly this end, so its
// addresses follow this constant.
constexpr size_t VRAM_SIZE = 8 << 20;

// Video memory and a 1024-entry palette filled from a generator with a fixed seed, so each run
// sees the same bytes. Noise rather than zeros makes a comparison against a wrong offset fail
// instead of matching by chance. Tests build their own Machine and may change its memory freely.
struct Machine {
    std::vector<uint8_t> vram = std::vector<uint8_t>(VRAM_SIZE);
    std::vector<uint32_t> palette = std::vector<uint32_t>(1024);
    Machine() {
        std::mt19937 rng(5);
        for (uint8_t& b : vram) b = static_cast<uint8_t>(rng());
        for (uint32_t& c : palette) c = rng();
    }
    // The bytes that the key is a hash of. Comes back empty for a texture that runs past video
    // memory, which the bounds test relies on.
    std::vector<uint8_t> stream(const TextureInfo& info) const {
        return texture_hash_stream(info, vram.data(), vram.size(), palette.data());
    }
    bool key(const TextureInfo& info, uint64_t* k) const {
        return texture_key(info, vram.data(), vram.size(), palette.data(), k);
    }
    std::vector<uint32_t> pixels(const TextureInfo& info) const {
        std::vector<uint32_t> out;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
        // void functions. After a failed decode the caller still gets whatever is in out.
        EXPECT_TRUE(zarn::pvr::decode_texture(info, vram.data(), vram.size(), palette.data(), out));
        return out;
    }
};

// Makes a square texture. Fields not set here, such as palette_base and twiddled, keep the
// defaults of TextureInfo; tests that need other values or a different height change them
// afterwards.
TextureInfo texture(uint32_t format, uint32_t size, uint32_t address, bool vq = false,
                    bool mipmapped = false) {
    TextureInfo info;
    info.format = format;
    info.width = info.height = size;
    info.address = address;
    info.vq = vq;
    info.mipmapped = mipmapped;
    return info;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened to unsigned before its shift: as a promoted int, 0x80 or more moved
    // up by 24 would reach the sign bit. The bytes 20 00 00 00 in hex read as 32. The caller must
    // make sure that at + 3 lies inside the vector.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(TexturePack, KeysAreXxhsumOfTheKeyStream) {
    Machine m;
    // The five textures cover different ways of reading memory: a linear one with the stride bit,
    // a mipmapped one, a mipmapped VQ one, and two palettes of 4 and 8 bits. The checks after the
    // loop pick textures[1] and textures[2] by position, so the order of the list matters.
    TextureInfo linear = texture(zarn::pvr::TEX_RGB565, 32, 0x1000);
    linear.twiddled = false;
    linear.stride_select = true;
    TextureInfo pal8 = texture(zarn::pvr::TEX_PAL8, 16, 0x20000);
    pal8.palette_base = 768;
    const std::vector<TextureInfo> textures = {
        linear,
        texture(zarn::pvr::TEX_ARGB4444, 64, 0x8000, false, true),
        texture(zarn::pvr::TEX_RGB565, 64, 0x40000, true, true),
        texture(zarn::pvr::TEX_PAL4, 32, 0x30000),
        pal8,
    };
    TempDir dir("pack");
    for (size_t i = 0; i < textures.size(); ++i) {
        const TextureInfo& t = textures[i];
        SCOPED_TRACE(zarn::pvr::describe_texture(t));
        const std::vector<uint8_t> s = m.stream(t);
        // ASSERT, since the header reads that follow index up to byte 19 and a short stream would
        // be read out of bounds.
        ASSERT_GE(s.size(), 20u);
        EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "DCTX");
        EXPECT_EQ(le32(s, 4), 1u);
        EXPECT_EQ(le32(s, 8), t.width);
        EXPECT_EQ(le32(s, 12), t.height);
        // The last header word packs the format into bits 0 to 2 and one flag into each of bits 3
        // to 6. The linear texture gives 64 plus its format: only stride_select is set. Two
        // textures over the same bytes but with different flags therefore get different streams.
        EXPECT_EQ(le32(s, 16),
                  t.format | t.twiddled << 3 | t.vq << 4 | t.mipmapped << 5 | t.stride_select << 6);
        const fs::path file = dir / ("stream" + std::to_string(i));
        zarn::test::write_file(file, s);
        uint64_t key = 0;
        ASSERT_TRUE(m.key(t, &key));
        // 16 digits and the terminating zero. The zero padding matters: xxhsum prints leading
        // zeros too, and its first 16 characters are compared as text.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(key));
        EXPECT_EQ(zarn::test::run("xxhsum -H64 " + quote(file.string())).substr(0, 16), hex);
    }

    // A VQ texture: the codebook, then the largest level's index bytes after
    // the smaller levels' (64 x 64: 1 + 1 + 4 + 16 + 64 + 256 bytes before).
    const TextureInfo& vq = textures[2];
    const std::vector<uint8_t> s = m.stream(vq);
    // 20 header bytes, 2048 of codebook and 1024 indices make 3092. One index stands for a block
    // of 2 x 2 texels, so 64 x 64 texels need 32 x 32 of them. The exact size also shows that the
    // smaller levels are not in the stream.
    ASSERT_EQ(s.size(), 20u + 2048 + 32 * 32);
    EXPECT_EQ(0, std::memcmp(&s[20], &m.vram[vq.address], 2048));
    EXPECT_EQ(0, std::memcmp(&s[20 + 2048], &m.vram[vq.address + 2048 + 342], 32 * 32));
    // Mipmapped 4444: the largest level after (1 + 4 + 16 + 64 + 256 + 1024 + 3) texels.
    const TextureInfo& mip = textures[1];
    // The sum is 1368 texels of 2 bytes, so the level starts 2736 bytes after the address and is
    // 8192 bytes long. The temporary stream lives until memcmp has returned.
    EXPECT_EQ(0, std::memcmp(&m.stream(mip)[20], &m.vram[mip.address + 2 * 1368], 64 * 64 * 2));
}

TEST(TexturePack, PaletteKeysFollowOnlyTheColoursUsed) {
    Machine m;
    TextureInfo pal4 = texture(zarn::pvr::TEX_PAL4, 16, 0x30000);
    // The base leaves room for exactly 16 entries before the palette's end: index 3 is entry 1011,
    // index 12 is entry 1020.
    pal4.palette_base = 1008;
    // Indices 3 and 12 only.
    for (size_t i = 0; i < 128; ++i) m.vram[pal4.address + i] = i % 3 ? 0xC3 : 0x33;
    const std::vector<uint8_t> s = m.stream(pal4);
    // After the indices come just two colours of 4 bytes, not all 16. They start at 20 + 128 =
    // 148, in rising order of index.
    ASSERT_EQ(s.size(), 20u + 128 + 8);
    EXPECT_EQ(le32(s, 148), m.palette[1011]);
    EXPECT_EQ(le32(s, 152), m.palette[1020]);
    uint64_t before = 0, after = 0;
    ASSERT_TRUE(m.key(pal4, &before));
    // Entry 1012 is index 4, which no texel has, so a game that animates unused colours would keep
    // its key.
    m.palette[1012] ^= 1;  // not used
    ASSERT_TRUE(m.key(pal4, &after));
    EXPECT_EQ(after, before);
    m.palette[1020] ^= 1;  // used
    ASSERT_TRUE(m.key(pal4, &after));
    EXPECT_NE(after, before);

    // Entries past the palette count as 0.
    TextureInfo far = pal4;
    // Index 3 now lands on 1023, the last entry, and index 12 on 1032, which is outside the 1024
    // entries.
    far.palette_base = 1020;
    const std::vector<uint8_t> beyond = m.stream(far);
    EXPECT_EQ(le32(beyond, 148), m.palette[1023]);
    EXPECT_EQ(le32(beyond, 152), 0u);

    // No palette, no key.
    uint64_t key = 7;
    // The 7 set beforehand shows that a refused key leaves the output as it was.
    EXPECT_FALSE(texture_key(pal4, m.vram.data(), m.vram.size(), nullptr, &key));
    EXPECT_EQ(key, 7u);
}

TEST(TexturePack, TexturesPastVideoMemoryOrReservedHaveNoKey) {
    Machine m;
    struct Case {
        TextureInfo info;
        uint64_t bytes;  // from its address to the end of what the key reads
    };
    // Sizes count from the texture's address, with the levels that are skipped but must still fit.
    // The 16 x 16 mipmapped YUV422 case is 88 texels before the largest level, 176 bytes, plus
    // 512, so 688. The mipmapped VQ case is 2048 of codebook, 86 index bytes of smaller levels and
    // 256 more, so 2390.
    const std::vector<Case> cases = {
        {texture(zarn::pvr::TEX_ARGB1555, 32, 0), 32 * 32 * 2},
        {texture(zarn::pvr::TEX_PAL8, 32, 0), 32 * 32},
        {texture(zarn::pvr::TEX_PAL4, 32, 0), 32 * 32 / 2},
        {texture(zarn::pvr::TEX_YUV422, 16, 0, false, true), 2 * (3 + 1 + 4 + 16 + 64) + 16 * 16 * 2},
        {texture(zarn::pvr::TEX_PAL8, 32, 0, true), 2048 + 16 * 16},
        {texture(zarn::pvr::TEX_RGB565, 32, 0, true, true), 2048 + 1 + 1 + 4 + 16 + 64 + 16 * 16},
    };
    // A copy, because the address is filled in here from the size.
    for (Case c : cases) {
        SCOPED_TRACE(zarn::pvr::describe_texture(c.info));
        uint64_t key;
        // The last byte read is then the last byte of video memory. For 32 x 32 texels of 2 bytes,
        // 2048 in all, the address is 0x7FF800. This must still give a key.
        c.info.address = static_cast<uint32_t>(VRAM_SIZE - c.bytes);
        EXPECT_TRUE(m.key(c.info, &key));
        // Eight bytes further on, the end of the texture lies past memory. The key is refused and
        // the stream is empty, not cut short.
        c.info.address += 8;
        EXPECT_FALSE(m.key(c.info, &key));
        EXPECT_TRUE(m.stream(c.info).empty());
    }
    uint64_t key;
    EXPECT_FALSE(m.key(texture(zarn::pvr::TEX_RESERVED, 8, 0), &key));
    // A null video memory pointer is refused even though the size passed with it is large enough.
    EXPECT_FALSE(texture_key(texture(0, 8, 0), nullptr, VRAM_SIZE, nullptr, &key));
}

TEST(TexturePack, NamesOfDumpsAndPackFiles) {
    // The text before the last underscore may be empty, hold spaces or hold more underscores. Hex
    // digits and the extension are taken in either case, and all 64 bits may be set.
    const std::vector<std::pair<const char*, uint64_t>> accepted = {
        {"stone_0123456789ABCDEF.PNG", 0x0123456789abcdefull},
        {"_0123456789abcdef.png", 0x0123456789abcdefull},
        {"64x64_vq565mm_0000000000001234.png", 0x1234},
        {"a b_FFFFFFFFFFFFFFFF.pNg", ~0ull},
    };
    for (const auto& [name, expected] : accepted) {
        uint64_t key = 0;
        EXPECT_TRUE(parse_pack_name(name, &key)) << name;
        EXPECT_EQ(key, expected) << name;
    }
    // One rule is broken at a time: no underscore, a digit that is not hex, text after the
    // extension, a dash for the underscore, 15 digits, another extension, and an empty name.
    for (const char* name :
         {"0123456789abcdef.png", "a_0123456789abcdeg.png", "a_0123456789abcdef.png.bak",
          "a-0123456789abcdef.png", "a_0123456789abcde.png", "a_0123456789abcdef.bmp", ""}) {
        // A rejected name must leave the caller's key alone, so the 5 has to survive.
        uint64_t key = 5;
        EXPECT_FALSE(parse_pack_name(name, &key)) << name;
        EXPECT_EQ(key, 5u);
    }

    TextureInfo vq = texture(zarn::pvr::TEX_RGB565, 64, 0, true, true);
    EXPECT_EQ(texture_kind(vq), "vq565mm");
    EXPECT_EQ(dump_name(vq, 0x1234), "64x64_vq565mm_0000000000001234.png");
    TextureInfo pal8 = texture(zarn::pvr::TEX_PAL8, 16, 0);
    // With unequal sides the name shows that width comes first: 16x8.
    pal8.height = 8;
    EXPECT_EQ(dump_name(pal8, 0xFEDCBA9876543210ull), "16x8_pal8_fedcba9876543210.png");
    EXPECT_EQ(texture_kind(texture(zarn::pvr::TEX_BUMP, 8, 0, false, true)), "bumpmm");
    EXPECT_EQ(texture_kind(texture(zarn::pvr::TEX_RESERVED, 8, 0)), "reserved");
}

void write_png(const fs::path& path, uint32_t w, uint32_t h, uint32_t colour) {
    // The product is taken in size_t, so large sides do not wrap at 32 bits. ASSERT here ends only
    // this helper; the calling test goes on.
    const std::vector<uint32_t> pixels(size_t(w) * h, colour);
    ASSERT_TRUE(zarn::png::write_file(path, pixels.data(), w, h));
}

TEST(TexturePack, ADumpFolderReadsBackAsAPack) {
    Machine m;
    TextureInfo pal4 = texture(zarn::pvr::TEX_PAL4, 16, 0x30000);
    pal4.palette_base = 32;
    TextureInfo wide = texture(zarn::pvr::TEX_ARGB1555, 32, 0x50000);
    // 64 wide and 32 high, so that a swap of width and height on the way out or back would show.
    wide.width = 64;
    const std::vector<TextureInfo> textures = {texture(zarn::pvr::TEX_RGB565, 32, 0x1000), pal4, wide,
                                               texture(zarn::pvr::TEX_ARGB4444, 32, 0x60000, true, true)};
    TempDir dir("pack");
    // Neither new nor dump exists yet, so set_dump_dir has to create the parent as well.
    const fs::path dump = dir / "new" / "dump";
    TexturePack writer;
    std::string error;
    ASSERT_TRUE(writer.set_dump_dir(dump, &error)) << error;
    EXPECT_EQ(writer.dump_dir, dump);
    std::vector<uint64_t> keys;
    for (const TextureInfo& t : textures) {
        uint64_t key;
        ASSERT_TRUE(m.key(t, &key));
        keys.push_back(key);
        writer.dump(t, key, m.pixels(t));
        writer.dump(t, key, m.pixels(t));  // once per key
        EXPECT_TRUE(fs::exists(dump / dump_name(t, key)));
    }
    // Each texture was dumped twice, yet only one file per key is counted.
    EXPECT_EQ(writer.dumped, textures.size());
    // Too few pixels: nothing written, but the key counts as dumped.
    writer.dump(texture(0, 8, 0), 42, std::vector<uint32_t>(63));
    EXPECT_FALSE(fs::exists(dump / dump_name(texture(0, 8, 0), 42)));
    EXPECT_EQ(writer.dumped, textures.size());
    EXPECT_TRUE(writer.dumped_keys.count(42));

    TexturePack reader;
    ASSERT_TRUE(reader.load(dump, &error)) << error;
    // ASSERT, because the loop expects to find a file for every key.
    ASSERT_EQ(reader.files.size(), textures.size());
    for (size_t i = 0; i < textures.size(); ++i) {
        const zarn::png::Image* image = reader.fetch(textures[i], keys[i]);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, textures[i].width);
        // The pixels must match the decoder's output exactly, so neither writing nor reading may
        // alter a channel or the row order.
        EXPECT_EQ(image->rgba, m.pixels(textures[i]));
        // Comparing the pointers, not the pixels, is what proves that the second fetch came from
        // the cache.
        EXPECT_EQ(reader.fetch(textures[i], keys[i]), image);  // kept, not read again
    }
    // A key without a file is the normal case for a game texture: null comes back and failed stays
    // at 0.
    EXPECT_EQ(reader.fetch(textures[0], keys[0] ^ 1), nullptr);
    EXPECT_EQ(reader.failed, 0u);
    // 4352 pixels of 4 bytes, so 17408. The second fetch of each image must not be added again.
    EXPECT_EQ(reader.cached_bytes, 4u * (32 * 32 + 16 * 16 + 64 * 32 + 32 * 32));

    // A later run with the same folder writes nothing it holds already, for
    // any file named with the key.
    zarn::test::write_file(dump / ("anything_" + std::string(16, '0') + ".PNG"), "x");
    TexturePack again;
    ASSERT_TRUE(again.set_dump_dir(dump, &error));
    for (size_t i = 0; i < textures.size(); ++i) again.dump(textures[i], keys[i], m.pixels(textures[i]));
    // A full 64 pixels, so that the file found for key 0 is the one reason left for not writing.
    again.dump(texture(0, 8, 0), 0, std::vector<uint32_t>(64, 1));
    EXPECT_EQ(again.dumped, 0u);

    // A file that cannot be written is reported once and not tried again;
    // so is a link planted at a dump's name once the folder was looked at,
    // which is never written through.
    TexturePack blocked;
    // The folder is looked at here, while it is still empty. The directory and the link must be
    // made after this call, or their names would count as dumps already held and no write would be
    // tried.
    ASSERT_TRUE(blocked.set_dump_dir(dir / "blocked", &error));
    const TextureInfo t = texture(0, 8, 0);
    // A directory under the dump's own name makes the write fail even for root, whom permission
    // bits would not stop.
    fs::create_directory(dir / "blocked" / dump_name(t, 9));
    zarn::test::write_file(dir / "victim", "precious");
    fs::create_symlink(dir / "victim", dir / "blocked" / dump_name(t, 10));
    // Three calls must give two lines: the second call for key 9 is silent because its key was
    // already marked by the failed try.
    testing::internal::CaptureStderr();
    blocked.dump(t, 9, std::vector<uint32_t>(64, 1));
    blocked.dump(t, 9, std::vector<uint32_t>(64, 1));
    blocked.dump(t, 10, std::vector<uint32_t>(64, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "texture dump: cannot write " + (dir / "blocked" / dump_name(t, 9)).string() + "\n" +
                  "texture dump: cannot write " + (dir / "blocked" / dump_name(t, 10)).string() + "\n");
    EXPECT_EQ(blocked.dumped, 0u);
    // Had the write gone through the link, the text would now be PNG data.
    EXPECT_EQ(zarn::test::read_text(dir / "victim"), "precious");

    TexturePack no_folder;
    zarn::test::write_file(dir / "file", "x");
    // A regular file stands where the folder should be. On failure dump_dir stays empty, so the
    // pack is not left with a folder it cannot use.
    EXPECT_FALSE(no_folder.set_dump_dir(dir / "file", &error));
    EXPECT_EQ(error, "cannot create " + (dir / "file").string());
    EXPECT_TRUE(no_folder.dump_dir.empty());
}

TEST(TexturePack, FetchReportsBadFilesOnceAndStretchesOtherShapes) {
    TempDir dir("pack");
    fs::create_directories(dir / "pack");
    zarn::test::write_file(dir / "pack" / "broken_0000000000000001.png", "not a png");
    // Twice the size in both directions keeps the shape of the 64 x 64 original, so it loads
    // without a message. The 64 x 32 image below does not keep it and is reported.
    write_png(dir / "pack" / "big_0000000000000002.png", 128, 128, 0xFF0000FF);
    write_png(dir / "pack" / "flat_0000000000000003.png", 64, 32, 0xFF00FF00);
    TexturePack pack;
    std::string error;
    ASSERT_TRUE(pack.load(dir / "pack", &error)) << error;
    const TextureInfo t = texture(0, 64, 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(pack.fetch(t, 1), nullptr);
    // With the file gone, another attempt to read it would print a second, different message and
    // raise failed to 2.
    fs::remove(dir / "pack" / "broken_0000000000000001.png");
    EXPECT_EQ(pack.fetch(t, 1), nullptr);  // not read again
    const zarn::png::Image* big = pack.fetch(t, 2);
    const zarn::png::Image* flat = pack.fetch(t, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "texture pack: " + (dir / "pack" / "broken_0000000000000001.png").string() +
                  ": png: not a PNG file\n"
                  "texture pack: flat_0000000000000003.png is 64x32, the original is 64x64; it will be "
                  "stretched\n");
    EXPECT_EQ(pack.failed, 1u);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->width, 128u);
    ASSERT_NE(flat, nullptr);
    // The replacement comes back at its own 64 x 32 size. Fetch only announces the stretching and
    // does not resample.
    EXPECT_EQ(flat->rgba, std::vector<uint32_t>(64 * 32, 0xFF00FF00));
    EXPECT_GE(pack.load_ms, 0.0);
}

// A PNG file that declares width x height RGBA pixels over an IDAT of
// idat_bytes after a zlib header: legal by the reader's rules up to where
// the data is read.
std::vector<uint8_t> declared_png(uint32_t width, uint32_t height, size_t idat_bytes) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    // PNG stores its numbers with the high byte first, so the shifts run 24, 16, 8, 0.
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<uint8_t>(v >> shift));
    // 8 bits per channel, colour type 6 for RGBA, then the standard compression and filter methods
    // and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    zarn::png::write_chunk(file, "IHDR", ihdr);
    std::vector<uint8_t> idat(idat_bytes, 0);
    // Needs idat_bytes of at least 2 for the zlib header. The zeros after it read as a stored
    // block of length 0 whose complement is also 0 instead of 0xFFFF, so inflate stops there with
    // its length check.
    idat[0] = 0x78;
    idat[1] = 0x9C;
    zarn::png::write_chunk(file, "IDAT", idat);
    zarn::png::write_chunk(file, "IEND", {});
    return file;
}

// What the texture cache could never hold is refused before it is decoded,
// as a file that cannot be read: counted, reported with the pack's line and
// never read again. Sparse files cost no disk.
TEST(TexturePack, ReplacementsTooLargeToHoldAreRefusedBeforeTheyAreDecoded) {
    TempDir dir("pack");
    fs::create_directories(dir / "pack");
    const fs::path huge = dir / "pack" / "huge_0000000000000001.png";
    zarn::test::write_file(huge, declared_png(64, 64, 64));
    // 5 GiB, written as 64-bit because the shift would overflow an int. The image in it is a mere
    // 64 x 64, so the size of the file alone has to be the reason for refusing it.
    fs::resize_file(huge, uint64_t{5} << 30);
    const fs::path wide = dir / "pack" / "wide_0000000000000002.png";
    // 268435456 pixels, four times the bound of 8192 x 8192.
    zarn::test::write_file(wide, declared_png(16384, 16384, 1 << 20));
    const fs::path over = dir / "pack" / "over_0000000000000003.png";
    // One column too many: 67117056 pixels, 8192 over the bound.
    zarn::test::write_file(over, declared_png(8193, 8192, 64));
    // At the bound the pixels are taken, and only the made-up data fails.
    const fs::path at = dir / "pack" / "at_0000000000000004.png";
    zarn::test::write_file(at, declared_png(8192, 8192, 64));
    TexturePack pack;
    ASSERT_TRUE(pack.load(dir / "pack", nullptr));
    const TextureInfo t = texture(0, 64, 0);

    // Reset only once the files are written and the pack is loaded, so that the buffers the test
    // built itself are not measured.
    zarn::test::reset_largest_heap_allocation();
    testing::internal::CaptureStderr();
    for (uint64_t key = 1; key <= 4; ++key) EXPECT_EQ(pack.fetch(t, key), nullptr) << key;
    // The second round must add nothing, neither a line on stderr nor a count in failed.
    for (uint64_t key = 1; key <= 4; ++key) EXPECT_EQ(pack.fetch(t, key), nullptr) << key;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "texture pack: " + huge.string() + ": 5368709120 bytes, larger than 320 MiB\n" +
                  "texture pack: " + wide.string() + ": png: 16384x16384 is more than 67108864 pixels\n" +
                  "texture pack: " + over.string() + ": png: 8193x8192 is more than 67108864 pixels\n" +
                  "texture pack: " + at.string() + ": inflate: stored block length check failed\n");
    EXPECT_EQ(pack.failed, 4u);
    // The pixels of the largest image allowed would take 256 MiB. Staying within 4 MiB shows that
    // no buffer of the declared size was allocated for any of the four.
    EXPECT_LE(zarn::test::largest_heap_allocation(), size_t{4} << 20);
}

#if !defined(__SANITIZE_ADDRESS__)
// The death test's body: exits 0 when the large replacement fails for want
// of memory and the small one after it still loads.
void fetch_with_little_memory(const fs::path& folder) {
    // Each step that goes wrong has its own exit code, 1 to 4, so a failed death test tells where
    // it stopped. The pack is loaded before the limit is set, which leaves only the fetches to run
    // short.
    TexturePack pack;
    if (!pack.load(folder, nullptr)) ::_exit(1);
    const TextureInfo t = texture(0, 64, 0);
    long pages = 0;
    // The first number in statm is the size of the whole address space in pages, the same quantity
    // that RLIMIT_AS limits.
    std::ifstream("/proc/self/statm") >> pages;
    // 64 MiB on top of what is in use: far too little for the 256 MiB of the big image, ample for
    // the 16 KiB of the small one.
    const rlim_t room = rlim_t(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{64} << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    if (pack.fetch(t, 1) != nullptr || pack.failed != 1) ::_exit(3);
    // The small image loads under the same limit, so the failure before it must have left the pack
    // usable.
    const zarn::png::Image* small = pack.fetch(t, 2);
    if (!small || small->rgba[0] != 7) ::_exit(4);
    // _exit does not flush stdio, and the parent matches this process's stderr against the
    // expected message.
    std::fflush(stderr);
    ::_exit(0);
}
#endif

// Memory that one replacement needs and cannot get fails that replacement
// alone. In a process of its own, whose address space is cut to a little more
// than it uses: the 256 MiB that the inflated rows of an 8192 x 8192 image
// take cannot be had there.
TEST(TexturePackDeathTest, AReplacementWithoutMemoryFailsAloneAndTheRunGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' allocator ends the process where the plain one throws";
#else
    // This style starts the test program anew for the child and runs the test again up to
    // EXPECT_EXIT, instead of going on from a fork of the present process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir("pack");
    fs::create_directories(dir / "pack");
    const fs::path big = dir / "pack" / "big_0000000000000001.png";
    // The IDAT is 256 KiB here. With 64 bytes, the same 8192 x 8192 image fails in inflate without
    // any allocation above 4 MiB, as the test before this one checks, and would never run out of
    // memory.
    zarn::test::write_file(big, declared_png(8192, 8192, 256 << 10));
    write_png(dir / "pack" / "small_0000000000000002.png", 64, 64, 7);
    EXPECT_EXIT(fetch_with_little_memory(dir / "pack"), ::testing::ExitedWithCode(0),
                "texture pack: .*big_0000000000000001.png: not enough memory to load it\n");
#endif
}

TEST(TexturePack, ImagesBeyondTheBudgetComeThroughTheScratchImageEveryTime) {
    TempDir dir("pack");
    fs::create_directories(dir / "pack");
    write_png(dir / "pack" / "a_000000000000000a.png", 64, 64, 1);
    write_png(dir / "pack" / "b_000000000000000b.png", 64, 64, 2);
    TexturePack pack;
    ASSERT_TRUE(pack.load(dir / "pack", nullptr));
    // One image takes 16384 bytes and the budget is 16484. A second would bring the total to
    // 32768, so b is not kept.
    pack.cache_budget = 64 * 64 * 4 + 100;  // room for one
    const TextureInfo t = texture(0, 64, 0);
    const zarn::png::Image* a = pack.fetch(t, 0xA);
    const zarn::png::Image* b = pack.fetch(t, 0xB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The pointer leads to storage the pack reuses, so its pixels last only until another image
    // goes through scratch.
    EXPECT_EQ(b, &pack.scratch);
    EXPECT_EQ(b->rgba[0], 2u);
    EXPECT_EQ(pack.cached_bytes, 64u * 64 * 4);
    EXPECT_FALSE(pack.loaded.count(0xB));
    // Read from disk at every fetch: a changed file shows.
    write_png(dir / "pack" / "b_000000000000000b.png", 64, 64, 3);
    EXPECT_EQ(pack.fetch(t, 0xB)->rgba[0], 3u);
    // The traffic through scratch must leave the cached image in place, with the same address and
    // the same pixels.
    EXPECT_EQ(pack.fetch(t, 0xA), a);
    EXPECT_EQ(a->rgba[0], 1u);
}

TEST(TexturePack, FolderTreesWithRepeatsAndLinks) {
    TempDir dir("pack");
    const fs::path pack = dir / "pack";
    fs::create_directories(pack / "one" / "deep");
    fs::create_directories(pack / "two");
    fs::create_directories(dir / "outside");
    // The same key as y below, whose digits are in upper case: keys are compared as numbers, not
    // as text.
    write_png(pack / "one" / "deep" / "x_00000000000000aa.png", 8, 8, 1);
    write_png(pack / "two" / "y_00000000000000AA.png", 8, 8, 2);
    write_png(pack / "two" / "z_00000000000000bb.PNG", 8, 8, 3);
    write_png(dir / "outside" / "w_00000000000000cc.png", 8, 8, 4);
    write_png(dir / "outside" / "target.png", 8, 8, 5);
    // A proper key with the wrong extension. It must be passed over without a message, like the
    // dangling link further down.
    zarn::test::write_file(pack / "notes_00000000000000dd.txt", "not a pack file");
    fs::create_directory_symlink(dir / "outside", pack / "linked_folder");
    fs::create_symlink(dir / "outside" / "target.png", pack / "link_00000000000000ee.png");
    fs::create_symlink(dir / "missing.png", pack / "dangling_00000000000000ff.png");

    TexturePack p;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(p.load(pack, &error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "texture pack: 1 files repeat a hash already in the pack; ignored\n");
    // The first file met for 0xaa wins; a link to a file counts as the file; a
    // linked folder is not followed.
    ASSERT_EQ(p.files.size(), 3u);
    // Either file may win, because the order in which a directory is listed is not specified.
    EXPECT_TRUE(p.files.at(0xaa) == pack / "one" / "deep" / "x_00000000000000aa.png" ||
                p.files.at(0xaa) == pack / "two" / "y_00000000000000AA.png");
    EXPECT_EQ(p.files.at(0xbb), pack / "two" / "z_00000000000000bb.PNG");
    EXPECT_EQ(p.files.at(0xee), pack / "link_00000000000000ee.png");
    // Colour 5 is that of target.png, so the link was followed when the image was read.
    EXPECT_EQ(p.fetch(texture(0, 8, 0), 0xee)->rgba[0], 5u);

    // Load adds to the index.
    ASSERT_TRUE(p.load(dir / "outside", &error));
    EXPECT_EQ(p.files.size(), 4u);

    EXPECT_FALSE(p.load(dir / "missing", &error));
    EXPECT_EQ(error, "not a directory: " + (dir / "missing").string());
    EXPECT_FALSE(p.load(dir / "outside" / "target.png", &error));
    EXPECT_EQ(error, "not a directory: " + (dir / "outside" / "target.png").string());
}

// Runs f in a child process as the user nobody (tests run as root, whom
// permission bits do not stop) and returns what it wrote.
std::string as_nobody(const std::function<std::string()>& f) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        // The group has to be given up first: once the user is no longer root, setgid would be
        // refused. f runs only if both calls succeed; otherwise the text returned makes the
        // caller's comparison fail.
        std::string out = setgid(65534) == 0 && setuid(65534) == 0 ? f() : "cannot become nobody";
        if (write(pipe_fds[1], out.data(), out.size()) < 0) _exit(2);
        // _exit skips destructors and exit handlers. A normal exit of the forked copy could run
        // clean-up that belongs to the parent.
        _exit(0);
    }
    // The parent must close its own writing end, or the read loop would never see the end of the
    // data after the child has gone.
    close(pipe_fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    // Collects the child so that it does not stay behind as a zombie. The status is not looked at;
    // the text is the whole result.
    waitpid(child, &status, 0);
    return out;
}

TEST(TexturePack, FoldersThatCannotBeReadAsAnUnprivilegedUser) {
    ASSERT_EQ(geteuid(), 0u) << "this test makes folders unreadable for the user nobody, which needs root";
    TempDir dir("pack");
    // The user nobody has to pass through the temporary folder to reach the pack at all.
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path pack = dir / "pack";
    fs::create_directories(pack / "open");
    fs::create_directories(pack / "locked");
    write_png(pack / "open" / "a_0000000000000001.png", 8, 8, 1);
    write_png(pack / "locked" / "b_0000000000000002.png", 8, 8, 2);
    fs::permissions(pack, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(pack / "open", fs::perms::all);
    fs::permissions(pack / "open" / "a_0000000000000001.png", fs::perms::all);
    // No bits for anyone, set last because the files inside had to be written first.
    fs::permissions(pack / "locked", fs::perms::none);

    // The locked subfolder is skipped; the rest loads.
    EXPECT_EQ(as_nobody([&] {
                  TexturePack p;
                  std::string error;
                  const bool ok = p.load(pack, &error);
                  const zarn::png::Image* image = p.fetch(texture(0, 8, 0), 1);
                  return std::to_string(ok) + " " + std::to_string(p.files.size()) + " " +
                         std::to_string(p.files.count(1)) + " " + std::to_string(image ? image->rgba[0] : 0);
              }),
              "1 1 1 1");

    // A pack folder that can be entered but not listed is an error.
    fs::permissions(pack, fs::perms::owner_all | fs::perms::others_exec);
    EXPECT_EQ(as_nobody([&] {
                  TexturePack p;
                  std::string error;
                  return std::to_string(p.load(pack, &error)) + " " + error;
              }),
              "0 cannot read " + pack.string() + ": Permission denied");

    // A dump folder that cannot be made.
    EXPECT_EQ(as_nobody([&] {
                  TexturePack p;
                  std::string error;
                  return std::to_string(p.set_dump_dir(pack / "dumps", &error)) + " " + error;
              }),
              "0 cannot create " + (pack / "dumps").string());
    fs::permissions(pack / "locked", fs::perms::owner_all);
}

}  // namespace
