// zlib streams and DEFLATE against Python's zlib: our streams decode there,
// its streams at every level decode here, and malformed streams are refused
// by both, here with the message that names the fault.
#include "engine/png/zlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "deflate_writer.h"
#include "support/files.h"
#include "support/shell.h"

namespace {

using zarn::png::zlib_compress;
using zarn::png::zlib_decompress;
using zarn::test::Code;
using zarn::test::DeflateBits;
using zarn::test::fixed_distances;
using zarn::test::fixed_literals;
using zarn::test::LengthSymbol;
using zarn::test::TempDir;
using Bytes = std::vector<uint8_t>;

const std::string PEERS = "/usr/bin/python3 " ZARN_SOURCE_DIR "/tests/engine/png/peers.py";

// Python's verdict on every NAME.z of a folder: "ok", "differs" or "refused".
std::map<std::string, std::string> python_verdicts(const TempDir& dir) {
    std::istringstream lines(
        zarn::test::run(PEERS + " zlib-check " + zarn::test::quote(dir.path().string())));
    std::map<std::string, std::string> verdicts;
    std::string name, verdict;
    while (lines >> name >> verdict) verdicts[name] = verdict;
    return verdicts;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

// Words from a small vocabulary with random bytes and long runs between:
// literals, short and long matches, far and near.
Bytes mixed_bytes(size_t n, uint32_t seed) {
    static const char* words[] = {"texture ",    "palette ", "twiddled ", "stride ",
                                  "0x00FFFFF8 ", "\n\t",     "vq "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const uint32_t pick = rng() % 16;
        if (pick < 7) {
            b.insert(b.end(), words[pick], words[pick] + std::strlen(words[pick]));
        } else if (pick < 12) {
            b.push_back(static_cast<uint8_t>(rng()));
        } else if (pick < 14) {
            b.insert(b.end(), rng() % 600, static_cast<uint8_t>(rng()));
        } else if (b.size() > 40000) {
            const size_t from = b.size() - 1 - rng() % 40000, length = rng() % 300;
            for (size_t i = 0; i < length; ++i) b.push_back(b[from + i]);
        }
    }
    b.resize(n);
    return b;
}

std::string decode_error(const Bytes& stream, size_t expected = 0) {
    Bytes out;
    std::string error = "untouched";
    if (zlib_decompress(stream.data(), stream.size(), out, expected, &error)) return "decoded";
    return error;
}

TEST(Zlib, EmptyInputIsTheEightByteStream) {
    EXPECT_EQ(zlib_compress(nullptr, 0), (Bytes{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(Zlib, OurStreamsGiveTheirInputBackHereAndInPython) {
    // A stretch that repeats only 32,768 bytes later: too far for a match.
    Bytes far = random_bytes(32768, 5);
    far.insert(far.end(), far.begin(), far.end());
    Bytes every_byte;
    for (int k = 0; k < 300; ++k) every_byte.push_back(static_cast<uint8_t>(k * 7));
    const std::map<std::string, Bytes> inputs = {
        {"empty", {}},
        {"one", {42}},
        {"two", {1, 2}},
        {"run", Bytes(1000, 'x')},
        {"every_byte", every_byte},
        {"random", random_bytes(100000, 1)},
        {"mixed", mixed_bytes(1 << 20, 2)},
        {"far", far},
    };
    TempDir dir("zlib");
    for (const auto& [name, data] : inputs) {
        SCOPED_TRACE(name);
        const Bytes z = zlib_compress(data.data(), data.size());
        zarn::test::write_file(dir / (name + ".raw"), data);
        zarn::test::write_file(dir / (name + ".z"), z);
        Bytes out;
        std::string error;
        ASSERT_TRUE(zlib_decompress(z.data(), z.size(), out, data.size(), &error)) << error;
        EXPECT_EQ(out, data);
        if (data.size() >= 2) {
            EXPECT_EQ(decode_error(z, data.size() - 1), "inflate: more data than the image needs");
        }
    }
    const auto verdicts = python_verdicts(dir);
    for (const auto& [name, data] : inputs) EXPECT_EQ(verdicts.at(name), "ok") << name;

    // The run: one literal, then matches at distance 1.
    const auto tokens = zarn::test::fixed_block_tokens(zlib_compress(inputs.at("run").data(), 1000));
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].length, 0u);
    EXPECT_EQ(tokens[0].literal, 'x');
    uint32_t covered = 1;
    for (size_t i = 1; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].distance, 1u) << i;
        covered += tokens[i].length;
    }
    EXPECT_EQ(covered, 1000u);

    // The far repeat: no match reaches 32,768 back, so its second half is literals.
    size_t literals = 0;
    for (const auto& t : zarn::test::fixed_block_tokens(zlib_compress(far.data(), far.size()))) {
        EXPECT_LT(t.distance, 32768u);
        literals += t.length == 0;
    }
    EXPECT_GT(literals, 65000u);
}

TEST(Zlib, PythonStreamsAtEveryLevelAndOfEveryBlockTypeDecode) {
    TempDir dir("zlib");
    const Bytes input = mixed_bytes(300000, 3);
    zarn::test::write_file(dir / "input.bin", input);
    zarn::test::run(PEERS + " zlib-make " + zarn::test::quote(dir.path().string()));
    std::vector<std::string> names = {"mixed"};
    for (int level = 0; level <= 9; ++level) names.push_back("level" + std::to_string(level));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Bytes z = zarn::test::read_bytes(dir / (name + ".z"));
        Bytes out;
        std::string error;
        ASSERT_TRUE(zlib_decompress(z.data(), z.size(), out, 0, &error)) << error;
        EXPECT_EQ(out, input);
    }
}

// A final fixed-code block of these literal and (length, distance) tokens.
Bytes fixed_block(const std::vector<std::pair<uint32_t, uint32_t>>& tokens, bool end = true) {
    DeflateBits w;
    w.put(1, 1);
    w.put(1, 2);
    for (const auto& [a, b] : tokens) {
        if (b == 0) {
            fixed_literals().put(w, a);
            continue;
        }
        // Lengths 3-10 and distances 1-4 need no extra bits.
        fixed_literals().put(w, 254 + a);
        fixed_distances().put(w, b - 1);
    }
    if (end) fixed_literals().put(w, 256);
    return w.bytes();
}

Bytes text(const char* s) {
    return Bytes(s, s + std::strlen(s));
}

// A stored block's header: LEN and NLEN as given.
Bytes stored(bool final_block, uint32_t length, uint32_t complement, const Bytes& data) {
    DeflateBits w;
    w.put(final_block, 1);
    w.put(0, 2);
    w.align();
    for (uint32_t v : {length & 0xFF, length >> 8, complement & 0xFF, complement >> 8})
        w.put_byte(uint8_t(v));
    Bytes b = w.bytes();
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A dynamic block of the symbols 'a', 'b', 256 and 257 (length 3, then
// distance code 0 when it has a code), each in two bits, with one distance
// length.
Bytes dynamic_block(uint8_t distance_length, const std::vector<uint32_t>& symbols) {
    std::vector<uint8_t> literals(258, 0);
    literals['a'] = literals['b'] = literals[256] = literals[257] = 2;
    DeflateBits w;
    zarn::test::dynamic_header(w, true, literals, {distance_length});
    const Code lit(literals), dist(std::vector<uint8_t>{distance_length});
    for (uint32_t s : symbols) {
        lit.put(w, s);
        if (s == 257 && distance_length) dist.put(w, 0);
    }
    return w.bytes();
}

// A dynamic block header of the code-length symbols given; the rest of the
// block is a 2-bit code for 256 when the lengths allow one.
Bytes dynamic_lengths(uint32_t hlit, uint32_t hdist, const std::vector<LengthSymbol>& symbols) {
    DeflateBits w;
    zarn::test::dynamic_header_raw(w, true, hlit, hdist, symbols);
    w.put(0, 16);
    return w.bytes();
}

TEST(Zlib, ValidEdgesDecodeHereAndInPython) {
    struct Case {
        const char* name;
        Bytes deflate;
        Bytes output;
    };
    const Bytes empty_stored = stored(false, 0, 0xFFFF, {});
    Bytes empty_then_fixed = empty_stored;
    const Bytes abc = fixed_block({{'a', 0}, {'b', 0}});
    empty_then_fixed.insert(empty_then_fixed.end(), abc.begin(), abc.end());
    const std::vector<Case> cases = {
        // A back-reference as far as the whole output copies from its first byte.
        {"whole_output", fixed_block({{'a', 0}, {'b', 0}, {'c', 0}, {3, 3}}), text("abcabc")},
        {"overlapping", fixed_block({{'a', 0}, {'b', 0}, {10, 2}}), text("abababababab")},
        {"empty_stored", empty_then_fixed, text("ab")},
        {"no_distances", dynamic_block(0, {'a', 'b', 'b', 256}), text("abb")},
        {"stored", stored(true, 5, 5 ^ 0xFFFF, text("hello")), text("hello")},
    };
    TempDir dir("zlib");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes z = zarn::test::zlib_wrap(c.deflate, c.output);
        Bytes out;
        std::string error;
        ASSERT_TRUE(zlib_decompress(z.data(), z.size(), out, 0, &error)) << error;
        EXPECT_EQ(out, c.output);
        zarn::test::write_file(dir / (std::string(c.name) + ".z"), z);
        zarn::test::write_file(dir / (std::string(c.name) + ".raw"), c.output);
    }
    const auto verdicts = python_verdicts(dir);
    for (const Case& c : cases) EXPECT_EQ(verdicts.at(c.name), "ok") << c.name;

    // Bytes between the final block and the trailer are not read; the checksum
    // is the last four bytes.
    Bytes padded = zarn::test::zlib_wrap(abc, text("ab"));
    padded.insert(padded.end() - 4, {0xDE, 0xAD});
    EXPECT_EQ(decode_error(padded), "decoded");
}

TEST(Zlib, MalformedStreamsAreRefusedHereAndInPython) {
    struct Case {
        const char* name;
        Bytes stream;
        const char* message;
    };
    const auto wrap = [](const Bytes& deflate) { return zarn::test::zlib_wrap(deflate, {}); };
    Bytes bad_adler = zlib_compress(reinterpret_cast<const uint8_t*>("checksum"), 8);
    bad_adler.back() ^= 1;
    DeflateBits reserved;
    reserved.put(7, 3);
    DeflateBits too_many;
    too_many.put(5, 3);
    too_many.put(30, 5);
    too_many.put(0, 16);
    // Nineteen code-length codes of one bit.
    DeflateBits over_code_lengths;
    over_code_lengths.put(5, 3);
    over_code_lengths.put(0, 10);
    over_code_lengths.put(15, 4);
    for (int i = 0; i < 19; ++i) over_code_lengths.put(1, 3);
    // A code-length code of one symbol (0) in one bit; the bit 1 has no code.
    DeflateBits no_length_code;
    no_length_code.put(5, 3);
    no_length_code.put(0, 10);
    no_length_code.put(0, 4);
    no_length_code.put(0, 9);  // lengths of 16, 17, 18: none
    no_length_code.put(1, 3);  // symbol 0: one bit
    no_length_code.put(0xFF, 8);
    std::vector<uint8_t> no_end(258, 0), over(258, 0), only_end(258, 0);
    no_end['a'] = no_end['b'] = 1;
    over['a'] = over['b'] = over[256] = 1;
    only_end[256] = 1;
    DeflateBits no_end_block, over_block, only_end_block;
    zarn::test::dynamic_header(no_end_block, true, no_end, {1});
    zarn::test::dynamic_header(over_block, true, over, {1});
    zarn::test::dynamic_header(only_end_block, true, only_end, {0});
    only_end_block.put(1, 1);  // the other half of the one-bit code
    Bytes cut = fixed_block({{'a', 0}, {'b', 0}, {'c', 0}, {'d', 0}}, false);
    cut.pop_back();

    const std::vector<Case> cases = {
        {"short", {0x78, 0x01, 0x03, 0x00, 0x00}, "zlib: stream too short"},
        {"check_bits", {0x78, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "zlib: bad header"},
        {"method", {0x79, 0xD2, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "zlib: bad header"},
        {"window", {0x88, 0x98, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "zlib: bad header"},
        {"dictionary",
         {0x78, 0xBB, 0, 0, 0, 0, 0x03, 0x00, 0, 0, 0, 1},
         "zlib: preset dictionaries are not supported"},
        {"adler", bad_adler, "zlib: Adler-32 mismatch"},
        {"stored_check", wrap(stored(true, 5, 5, text("hello"))),
         "inflate: stored block length check failed"},
        {"stored_cut", wrap(stored(true, 10, 10 ^ 0xFFFF, text("hel"))), "inflate: truncated stored block"},
        {"reserved", wrap(reserved.bytes()), "inflate: reserved block type"},
        {"too_many", wrap(too_many.bytes()), "inflate: too many codes in a dynamic block"},
        {"over_code_lengths", wrap(over_code_lengths.bytes()), "inflate: bad code-length code"},
        {"no_length_code", wrap(no_length_code.bytes()), "inflate: bad code length"},
        {"first_repeat", wrap(dynamic_lengths(0, 0, {{16, 0}})), "inflate: repeat with no previous length"},
        {"lengths_overrun", wrap(dynamic_lengths(0, 0, {{18, 127}, {18, 127}})),
         "inflate: code lengths overrun"},
        {"no_end", wrap(no_end_block.bytes()), "inflate: no end-of-block code"},
        {"over_subscribed", wrap(over_block.bytes()), "inflate: over-subscribed Huffman code"},
        {"no_literal_code", wrap(only_end_block.bytes()),
         "inflate: bad literal/length code or truncated data"},
        {"cut", wrap(cut), "inflate: bad literal/length code or truncated data"},
        {"length_286", wrap(fixed_block({{'a', 0}, {286, 0}})), "inflate: invalid length symbol"},
        {"distance_30", wrap(fixed_block({{'a', 0}, {3, 31}})), "inflate: bad distance code"},
        {"no_distances", wrap(dynamic_block(0, {'a', 'b', 257, 256})), "inflate: bad distance code"},
        {"before_start", wrap(fixed_block({{'a', 0}, {3, 2}})),
         "inflate: distance reaches before the start of the data"},
    };
    TempDir dir("zlib");
    for (const Case& c : cases) {
        EXPECT_EQ(decode_error(c.stream), c.message) << c.name;
        zarn::test::write_file(dir / (std::string(c.name) + ".z"), c.stream);
    }
    const auto verdicts = python_verdicts(dir);
    for (const Case& c : cases) EXPECT_EQ(verdicts.at(c.name), "refused") << c.name;
}

TEST(Zlib, HuffmanTablesHoldEveryCodeAtItsReversedIndices) {
    // Lengths 1, 2, 3, 3: codes 0, 10, 110, 111.
    const uint8_t lengths[4] = {1, 2, 3, 3};
    zarn::png::HuffmanTable t;
    ASSERT_TRUE(zarn::png::build_huffman(t, lengths, 4));
    EXPECT_EQ(t.max_bits, 3u);
    const std::vector<uint16_t> expected = {0 << 4 | 1, 1 << 4 | 2, 0 << 4 | 1, 2 << 4 | 3,
                                            0 << 4 | 1, 1 << 4 | 2, 0 << 4 | 1, 3 << 4 | 3};
    EXPECT_EQ(t.entries, expected);
    // No codes: one empty entry. An incomplete code leaves holes.
    const uint8_t none[3] = {0, 0, 0}, one[2] = {0, 2};
    ASSERT_TRUE(zarn::png::build_huffman(t, none, 3));
    EXPECT_EQ(t.entries, std::vector<uint16_t>{0});
    ASSERT_TRUE(zarn::png::build_huffman(t, one, 2));
    EXPECT_EQ(t.entries, (std::vector<uint16_t>{1 << 4 | 2, 0, 0, 0}));
    const uint8_t three_ones[3] = {1, 1, 1};
    EXPECT_FALSE(zarn::png::build_huffman(t, three_ones, 3));

    // Random complete and incomplete codes of up to 15 bits, built into the
    // one table a stream reuses: every index holds the code its low bits begin
    // with, or 0, whatever the table held before.
    std::mt19937 rng(37);
    for (int round = 0; round < 200; ++round) {
        const unsigned count = 2 + rng() % 287;
        std::vector<uint8_t> code_lengths(count);
        // Kraft's sum kept at most 1 (in units of 2^-15), so the code is valid.
        uint32_t room = 1u << 15;
        for (uint8_t& length : code_lengths) {
            const uint8_t want = rng() % 4 ? uint8_t(1 + rng() % 15) : 0;
            for (uint8_t l = want; l && l <= 15; ++l)
                if ((1u << (15 - l)) <= room && (l > 8 || rng() % 3 == 0 || l == 15)) {
                    length = l;
                    room -= 1u << (15 - l);
                    break;
                }
        }
        ASSERT_TRUE(zarn::png::build_huffman(t, code_lengths.data(), count));
        uint32_t max_bits = 0, code = 0;
        for (uint8_t length : code_lengths) max_bits = std::max<uint32_t>(max_bits, length);
        ASSERT_EQ(t.max_bits, max_bits);
        std::vector<uint16_t> expected(size_t(1) << max_bits, 0);
        // Canonical codes: by length, then by symbol, counting up.
        for (uint32_t length = 1; length <= 15; ++length, code <<= 1)
            for (unsigned s = 0; s < count; ++s) {
                if (code_lengths[s] != length) continue;
                uint32_t reversed = 0;
                for (uint32_t i = 0; i < length; ++i) reversed |= ((code >> i) & 1) << (length - 1 - i);
                for (uint32_t i = reversed; i < expected.size(); i += 1u << length)
                    expected[i] = uint16_t(length | s << 4);
                ++code;
            }
        ASSERT_EQ(t.entries, expected) << "round " << round;
    }
    const std::vector<uint8_t> too_many(289, 9);
    EXPECT_FALSE(zarn::png::build_huffman(t, too_many.data(), 289));
}

}  // namespace
