// sha1_hex against sha1sum at the lengths where the padding takes another block.
#include "engine/host/platform/sha1.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/shell.h"

namespace {

// The tool prints the digest, then blanks and the file name, so the text is cut at the first
// space. If it prints nothing the result is empty, which the caller's length check catches.
std::string sha1sum(const std::vector<uint8_t>& bytes) {
    const zarn::test::TempDir dir("sha1-test");
    const std::filesystem::path path = dir / "bytes";
    zarn::test::write_file(path, bytes);
    const std::string out = zarn::test::run("sha1sum " + zarn::test::quote(path.string()));
    return out.substr(0, out.find(' '));
}

TEST(Sha1, MatchesSha1sum) {
    // Padding adds at least nine bytes, a marker and a 64-bit length: 55 bytes still fit one
    // 64-byte block and 56 need a second. 119 and 120 straddle the same edge one block later.
    for (size_t length : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000, 1 << 20}) {
        std::vector<uint8_t> bytes(length);
        // The i >> 8 term keeps the pattern from repeating every 256 bytes.
        for (size_t i = 0; i < length; i++) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 7 + 1);
        const std::string want = sha1sum(bytes);
        ASSERT_EQ(want.size(), 40u) << "sha1sum did not run";
        EXPECT_EQ(zarn::host::platform::sha1_hex(bytes.data(), bytes.size()), want) << length;
    }
}

TEST(Sha1, StandardDigests) {
    EXPECT_EQ(zarn::host::platform::sha1_hex("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(zarn::host::platform::sha1_hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // These 56 characters are just too many for one padded block.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(zarn::host::platform::sha1_hex(two_blocks.data(), two_blocks.size()),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

}  // namespace
