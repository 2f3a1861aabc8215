// The PNG codec against libpng, PIL, ImageMagick and pngcheck: our files read
// the same in libpng and PIL and pass pngcheck, their files decode to PIL's
// pixels or are refused with the message that says why, and hand-made files
// walk the chunk rules and the messages.
#include "engine/png/png.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/png/zlib.h"
#include "support/alloc_counter.h"
#include "support/files.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using zarn::png::Image;
using zarn::test::quote;
using zarn::test::TempDir;
using Bytes = std::vector<uint8_t>;

// Callers append a mode, rgba or fixtures, and then quoted paths, each with its own leading space.
const std::string PEERS = "/usr/bin/python3 " ZARN_SOURCE_DIR "/tests/engine/png/peers.py";

// mt19937 gives the same sequence for a seed with any standard library, so a failing picture can
// be made again from its seed.
std::vector<uint32_t> noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> p(n);
    for (uint32_t& v : p) v = rng();
    return p;
}

// Raw RGBA bytes are copied straight into words, so on a little-endian machine red is the low
// byte, which is the layout of the expected pixels in these tests. Bytes after the last whole
// pixel are dropped.
std::vector<uint32_t> read_pixels(const fs::path& path) {
    const Bytes b = zarn::test::read_bytes(path);
    std::vector<uint32_t> p(b.size() / 4);
    std::memcpy(p.data(), b.data(), p.size() * 4);
    return p;
}

// The result of read_file is dropped here; callers tell success from failure by the error text and
// by whether the image is empty.
Image decode_file(const fs::path& path, std::string* error) {
    Image image;
    zarn::png::read_file(path, image, error);
    return image;
}

TEST(Png, OurFilesReadTheSameInLibpngAndPilAndPassPngcheck) {
    struct Picture {
        const char* name;
        uint32_t width, height;
        std::vector<uint32_t> rgba;
    };
    // Where x or x + y passes 255 the extra bit is ORed into the next channel: x = 256, y = 0
    // gives red 0 and green 1. That does no harm, as these same words are what the readers must
    // return.
    std::vector<uint32_t> gradient(300 * 200), equal_rows(64 * 16);
    for (uint32_t y = 0; y < 200; ++y) {
        for (uint32_t x = 0; x < 300; ++x)
            gradient[y * 300 + x] = x | y << 8 | (x + y) << 16 | (255 - y) << 24;
    }
    // The picture is 64 wide, so i % 64 is the column and the rows are identical. The largest
    // product, 63 * 0x010305 = 0x3FBE3B, stays below the alpha byte.
    for (size_t i = 0; i < equal_rows.size(); ++i) equal_rows[i] = 0xFF000000u | uint32_t(i % 64) * 0x010305;
    const std::vector<Picture> pictures = {
        {"one", 1, 1, {0x80402010}},           {"noise", 37, 23, noise(37 * 23, 1)},
        {"gradient", 300, 200, gradient},      {"equal_rows", 64, 16, equal_rows},
        {"wide", 1024, 3, noise(1024 * 3, 2)},
    };
    TempDir dir("png");
    std::string files;
    for (const Picture& p : pictures) {
        const fs::path path = dir / (std::string(p.name) + ".png");
        ASSERT_TRUE(zarn::png::write_file(path, p.rgba.data(), p.width, p.height));
        files += " " + quote(path.string());
    }
    int status = -1;
    // One pngcheck run covers all the files. Its error output joins the captured text, so a
    // failure shows what it objected to.
    const std::string checked = zarn::test::run("pngcheck -q" + files + " 2>&1", &status);
    EXPECT_EQ(status, 0) << checked;
    // This writes PIL's pixels beside each file under the name with .rgba added, which the loop
    // below reads back.
    zarn::test::run(PEERS + " rgba" + files);
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        const fs::path path = dir / (std::string(p.name) + ".png");
        // libpng's reading goes to a separate .libpng file, so the two readers are compared with
        // the source pixels independently.
        zarn::test::run(quote(PNG_PEER) + " read " + quote(path.string()) + " " +
                        quote(path.string() + ".libpng"));
        EXPECT_EQ(read_pixels(path.string() + ".libpng"), p.rgba);
        EXPECT_EQ(read_pixels(path.string() + ".rgba"), p.rgba);
        std::string error;
        const Image back = decode_file(path, &error);
        EXPECT_EQ(back.width, p.width);
        EXPECT_EQ(back.rgba, p.rgba) << error;
    }
}

// The Python script makes the pictures and, for those that should decode, an .rgba file with PIL's
// own reading of them.
TEST(Png, FilesOfPilAndImageMagickDecodeToPilsPixelsOrAreRefused) {
    TempDir dir("png");
    zarn::test::run(PEERS + " fixtures " + quote(dir.path().string()));
    const char* depth = "png: only 8-bit channels are supported";
    // A null message means that the file must decode; otherwise it must be refused with exactly
    // that text and leave no pixels.
    const std::vector<std::pair<const char*, const char*>> files = {
        {"pil_grey", nullptr},
        {"pil_grey_trns", nullptr},
        {"pil_rgb", nullptr},
        {"pil_rgb_trns", nullptr},
        {"pil_palette", nullptr},
        {"pil_palette_few", nullptr},
        {"pil_palette_trns", nullptr},
        {"pil_grey_alpha", nullptr},
        {"pil_rgba", nullptr},
        {"pil_flat", nullptr},
        {"im_grey", nullptr},
        {"im_rgb", nullptr},
        {"im_palette", nullptr},
        {"im_grey_alpha", nullptr},
        {"im_rgba", nullptr},
        {"im_rgb_trns", nullptr},
        {"pil_1bit", depth},
        {"pil_2bit", depth},
        {"pil_4bit", depth},
        {"pil_16bit", depth},
        {"im_16bit", depth},
        {"im_4bit", depth},
        {"im_interlaced", "png: interlaced images are not supported"},
    };
    for (const auto& [name, message] : files) {
        SCOPED_TRACE(name);
        const fs::path path = dir / (std::string(name) + ".png");
        std::string error;
        const Image image = decode_file(path, &error);
        if (message) {
            EXPECT_EQ(error, message);
            EXPECT_TRUE(image.rgba.empty());
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(image.rgba, read_pixels(path.string() + ".rgba"));
        }
    }
}

TEST(Png, EveryRowFilterAtEveryPixelSizeAsLibpngWritesThem) {
    TempDir dir("png");
    constexpr uint32_t W = 29, H = 11;
    // Type 3, the palette type, is left out because these samples are stored as the channel values
    // themselves. The cases with a PLTE chunk further down cover it.
    for (int type : {0, 2, 4, 6}) {
        const int channels = type == 0 ? 1 : type == 2 ? 3 : type == 4 ? 2 : 4;
        Bytes samples(W * H * channels);
        std::mt19937 rng(type);
        // The values climb by 3 with up to 39 of noise and wrap at 256, so neighbours are related
        // but seldom equal and the predictors give differing results.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 3 + rng() % 40);
        zarn::test::write_file(dir / "samples", samples);
        std::vector<uint32_t> expected(W * H);
        for (size_t i = 0; i < expected.size(); ++i) {
            // The expected pixel is worked out from the samples without either codec. Grey is
            // copied into three channels, 0x12 becoming 0x121212, and types without alpha get 255.
            const uint8_t* s = &samples[i * channels];
            const uint32_t g = s[0];
            expected[i] = channels == 1   ? g * 0x010101u | 0xFF000000u
                          : channels == 2 ? g * 0x010101u | uint32_t(s[1]) << 24
                          : channels == 3 ? s[0] | s[1] << 8 | s[2] << 16 | 0xFF000000u
                                          : s[0] | s[1] << 8 | s[2] << 16 | uint32_t(s[3]) << 24;
        }
        // The samples and the expected pixels stay the same for all five filters, since a filter
        // changes how rows are stored and not what they decode to.
        for (int filter = 0; filter <= 4; ++filter) {
            SCOPED_TRACE("colour type " + std::to_string(type) + ", filter " + std::to_string(filter));
            const fs::path file = dir / "filtered.png";
            zarn::test::run(quote(PNG_PEER) + " write " + quote(file.string()) + " " + std::to_string(W) +
                            " " + std::to_string(H) + " " + std::to_string(type) + " " +
                            std::to_string(filter) + " " + quote((dir / "samples").string()));
            std::string error;
            EXPECT_EQ(decode_file(file, &error).rgba, expected) << error;
        }
    }
}

// Each filter reversed at each pixel size over rows of a few values, which
// tie Paeth's distances often, and at lengths that end a pixel short of a
// word, against the rule worked out byte by byte.
TEST(Png, RowsAreRebuiltByTheByteWiseRule) {
    // The predictor a + b - c lies |b - c| from a, |a - c| from b and |a + b - 2c| from c. The
    // nearest wins, and ties go to a, then b, then c: for a = 3, b = 0, c = 2 the distances are 2,
    // 1 and 1, so the answer is b. Another tie order would rebuild different bytes.
    const auto paeth = [](int a, int b, int c) {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    std::mt19937 rng(31);
    // The values cluster at both ends and in the middle of a byte, so differences are small and
    // often equal, and sums often wrap.
    const uint8_t values[] = {0, 1, 2, 127, 128, 129, 254, 255};
    // An 8-bit pixel has at most four bytes; 5 and 6 take unfilter_row beyond what such images
    // need.
    for (unsigned bpp = 1; bpp <= 6; ++bpp)
        for (size_t pixels : {1u, 2u, 5u, 16u, 33u})
            for (uint8_t filter = 0; filter <= 4; ++filter) {
                const size_t length = pixels * bpp;
                Bytes prior(length), row(length);
                for (uint8_t& b : prior) b = values[rng() % 8];
                // Half the bytes come from the small set and half from the whole range, so both
                // ties and ordinary values turn up in a row.
                for (uint8_t& b : row) b = rng() % 2 ? values[rng() % 8] : uint8_t(rng());
                Bytes want = row;
                for (size_t i = 0; i < length; ++i) {
                    // The left neighbour is read from want, not row: undoing a filter builds on
                    // bytes already rebuilt. The first bpp bytes have no left neighbour and use 0.
                    // Plain int holds a + b, so the average of 255 and 255 is 255 and not a
                    // wrapped sum.
                    const int a = i >= bpp ? want[i - bpp] : 0, b = prior[i],
                              c = i >= bpp ? prior[i - bpp] : 0;
                    const int add = filter == 1   ? a
                                    : filter == 2 ? b
                                    : filter == 3 ? (a + b) / 2
                                    : filter == 4 ? paeth(a, b, c)
                                                  : 0;
                    // The addition is modulo 256: 200 + 100 gives 44.
                    want[i] = uint8_t(want[i] + add);
                }
                // row is rebuilt in place, while prior must hold the row above in its rebuilt
                // form.
                ASSERT_TRUE(zarn::png::unfilter_row(filter, row.data(), prior.data(), length, bpp));
                ASSERT_EQ(row, want) << "filter " << int(filter) << ", " << bpp << " bytes, " << pixels
                                     << " pixels";
            }
}

// One image decoded into again and again: each decode gives its own pixels,
// whatever the one before left, and a failure leaves it empty.
TEST(Png, AnImageDecodedIntoAgainHoldsOnlyTheLatestPixels) {
    // The sizes run large, small, failure, large, so that both shrinking and growing into a used
    // image are covered.
    const std::vector<uint32_t> large = noise(40 * 30, 5), small = noise(3 * 2, 6);
    const Bytes large_file = zarn::png::encode(large.data(), 40, 30);
    const Bytes small_file = zarn::png::encode(small.data(), 3, 2);
    Image image;
    std::string error;
    ASSERT_TRUE(zarn::png::decode(large_file.data(), large_file.size(), image, &error)) << error;
    ASSERT_TRUE(zarn::png::decode(small_file.data(), small_file.size(), image, &error)) << error;
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.rgba, small);
    // IEND takes 12 bytes, so cutting 13 also removes the last CRC byte of IDAT. The 3 x 2 image
    // from the decode before must be gone afterwards.
    EXPECT_FALSE(zarn::png::decode(small_file.data(), small_file.size() - 13, image, &error));
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_TRUE(image.rgba.empty());
    // The failure must not leave the image unusable for the next decode.
    ASSERT_TRUE(zarn::png::decode(large_file.data(), large_file.size(), image, &error)) << error;
    EXPECT_EQ(image.rgba, large);
}

// The filtered rows of one of our files.
Bytes filtered_rows(const Bytes& png) {
    // The IDAT data is joined before it is decompressed, since the chunks together hold a single
    // zlib stream.
    Bytes idat;
    // The walk starts after the 8-byte signature. A chunk takes 12 bytes besides its data: length,
    // type and CRC, with the length counting the data alone.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            idat.insert(idat.end(), &png[at + 8], &png[at + 8] + length);
        at += 12 + length;
    }
    Bytes raw;
    std::string error;
    EXPECT_TRUE(zarn::png::zlib_decompress(idat.data(), idat.size(), raw, 0, &error)) << error;
    return raw;
}

TEST(Png, TheWriterStoresRgbaWithTheLowestScoringFilter) {
    // 1 x 1: every filter scores the same, so None wins; nothing but the four chunks.
    const uint32_t dot = 0xFF336699;
    // The only pixel has nothing to its left or above, so each predictor is 0 and the five filters
    // produce the same bytes.
    const Bytes one = zarn::png::encode(&dot, 1, 1);
    std::vector<std::string> types;
    for (size_t at = 8; at + 12 <= one.size();) {
        const uint32_t length = one[at] << 24 | one[at + 1] << 16 | one[at + 2] << 8 | one[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(&one[at + 4]), 4);
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // The IHDR data begins at byte 16, after the signature, length and type. Its 13 bytes are
    // width 1, height 1, depth 8, colour type 6, and 0 for compression, filter and interlace.
    EXPECT_EQ(Bytes(one.begin() + 16, one.begin() + 29), (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}));
    // A zero filter byte comes first, then the pixel from its low byte up, so 0xFF336699 is stored
    // as 99 66 33 FF.
    EXPECT_EQ(filtered_rows(one), (Bytes{0, 0x99, 0x66, 0x33, 0xFF}));

    // Equal rows: Up scores 0 after the first row. A row that Sub or None
    // already brings to 0 keeps the lower filter.
    std::vector<uint32_t> rows(16 * 5);
    // i % 16 is the column, so the five rows are equal. The largest byte is 15 * 4 = 60, which
    // keeps the channels from carrying into each other.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint32_t(i % 16) * 0x01020304u;
    const Bytes raw = filtered_rows(zarn::png::encode(rows.data(), 16, 5));
    // A stored row is 1 + 16 * 4 = 65 bytes, so y * 65 is its filter byte. Paeth also picks the
    // byte above here and scores 0, so finding 2 and not 4 shows that a tie goes to the lower
    // filter. Row 0 is skipped because it has no equal row above it.
    for (uint32_t y = 1; y < 5; ++y) EXPECT_EQ(raw[y * 65], 2) << y;
    const std::vector<uint32_t> flat(16 * 4, 0);
    const Bytes zeros = filtered_rows(zarn::png::encode(flat.data(), 16, 4));
    // On all-zero rows the filters all score 0, and None wins as the lowest.
    for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(zeros[y * 65], 0) << y;
}

// The writer's file as first written: every filter of every row byte by
// byte, scored and compared in turn.
Bytes reference_encode(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height) {
    const auto paeth = [](int a, int b, int c) {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    const size_t length = 4 * size_t(width);
    // The row above the first one counts as zeros.
    Bytes raw, prior(length, 0), row(length);
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), &pixels[size_t(y) * width], length);
        // Starting from the largest value means filter 0 is taken first, so best is filled for
        // each row.
        uint64_t best_score = ~uint64_t{0};
        Bytes best;
        for (int f = 0; f <= 4; ++f) {
            Bytes trial(length + 1, uint8_t(f));
            uint64_t score = 0;
            for (size_t i = 0; i < length; ++i) {
                // Filtering predicts from the original bytes of this row and the one above, where
                // unfiltering uses the rebuilt ones. The step of 4 is the size of an RGBA pixel.
                const int a = i >= 4 ? row[i - 4] : 0, b = prior[i], c = i >= 4 ? prior[i - 4] : 0;
                const int predictor = f == 1   ? a
                                      : f == 2 ? b
                                      : f == 3 ? (a + b) / 2
                                      : f == 4 ? paeth(a, b, c)
                                               : 0;
                const uint8_t v = uint8_t(row[i] - predictor);
                trial[i + 1] = v;
                // The score adds up the magnitudes of the bytes read as signed: 10 - 20 is stored
                // as 246 and counts 10, and 128 counts 128, the most a byte can add.
                score += v < 128 ? v : 256 - v;
            }
            // The strict comparison keeps the earlier filter on a tie. With <= the last of the
            // equal filters would win and the files would differ.
            if (score < best_score) best_score = score, best = trial;
        }
        raw.insert(raw.end(), best.begin(), best.end());
        // The next row is predicted from this row as it was before filtering.
        prior = row;
    }
    Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, ihdr;
    zarn::png::put_be32(ihdr, width);
    zarn::png::put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    zarn::png::write_chunk(png, "IHDR", ihdr);
    // Compression and chunk writing use the codec's own functions, so when the files differ, the
    // rows or the header fields are what to look at.
    zarn::png::write_chunk(png, "IDAT", zarn::png::zlib_compress(raw.data(), raw.size()));
    zarn::png::write_chunk(png, "IEND", {});
    return png;
}

// Widths that end rows inside and at the edge of the vector loops, over
// noise, smooth shading, flat runs and rows that tie between filters.
TEST(Png, TheWriterGivesTheBytesOfTheByteWiseFilterChoice) {
    std::mt19937 rng(29);
    for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 13u, 16u, 33u, 64u, 101u}) {
        for (int kind = 0; kind < 4; ++kind) {
            // Nine rows give the first row, which has zeros above it, and several rows with a real
            // one.
            const uint32_t height = 9;
            std::vector<uint32_t> p(size_t(width) * height);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    uint32_t& v = p[size_t(y) * width + x];
                    switch (kind) {
                        case 0:
                            v = rng();
                            break;
                        case 1:  // shading with a little noise
                            v = (x * 5 + y * 3 + rng() % 4) * 0x01010101u + (y * 40 << 16);
                            break;
                        case 2:  // flat runs and steps, where filters tie
                            // The colour changes every 3 columns and every 4 rows, so steps fall
                            // at varying places within a group of pixels, and many rows equal the
                            // one above.
                            v = (x / 3 + y / 4) % 2 ? 0xFF808080u : 0xFF000000u;
                            break;
                        default:  // bytes near the magnitude's turn at 128
                            // The bytes are 127, 128 or 129, and the XOR turns some pixels into
                            // 255, 0 or 1. Differences then fall close to 0 or 128: 128 - 0 scores
                            // 128, while 129 - 0 scores 127.
                            v = (128 + rng() % 3 - 1) * 0x01010101u ^ (rng() % 2 ? 0x80808080u : 0);
                    }
                }
            // Whole files are compared, so one different filter choice in any row fails the case.
            ASSERT_EQ(zarn::png::encode(p.data(), width, height), reference_encode(p, width, height))
                << "width " << width << ", kind " << kind;
        }
    }
}

// A PNG file put together chunk by chunk.
struct PngFile {
    // Chunks are appended in the order of the calls and nothing checks that order, which is how
    // the cases build files with chunks missing, misplaced or repeated.
    Bytes bytes = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    PngFile& chunk(const char* type, const Bytes& data) {
        zarn::png::write_chunk(bytes, type, data);
        return *this;
    }
    // Interlace comes ahead of compression and filter in the parameters, unlike in the chunk:
    // ihdr(2, 1, 8, 0, 0, 1) sets compression to 1, not interlace.
    PngFile& ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, uint8_t interlace = 0,
                  uint8_t compression = 0, uint8_t filter = 0) {
        Bytes d;
        zarn::png::put_be32(d, w);
        zarn::png::put_be32(d, h);
        // The order here is that of the file: depth, colour, compression, filter, interlace.
        d.insert(d.end(), {depth, colour, compression, filter, interlace});
        return chunk("IHDR", d);
    }
    // Rows given as filtered bytes, compressed into one IDAT.
    PngFile& idat(const Bytes& filtered) {
        return chunk("IDAT", zarn::png::zlib_compress(filtered.data(), filtered.size()));
    }
    PngFile& iend() { return chunk("IEND", {}); }
};

// Entry i is red i, green 2i and blue 255 - i, each cut to a byte. As an opaque pixel, entry 1 is
// 0xFFFE0201 and entry 255 is 0xFF00FEFF, with green 510 cut to 254.
Bytes palette(uint32_t entries) {
    Bytes p;
    for (uint32_t i = 0; i < entries; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(255 - i)});
    return p;
}

// Row data of h rows of width w with no filter, every sample s.
Bytes rows(uint32_t w, uint32_t h, unsigned bpp, uint8_t s) {
    Bytes b;
    for (uint32_t y = 0; y < h; ++y) {
        // Each row begins with its filter type, so rows(2, 1, 1, 7) is {0, 7, 7}.
        b.push_back(0);
        b.insert(b.end(), size_t(w) * bpp, s);
    }
    return b;
}

TEST(Png, HandMadeFilesFollowTheChunkRules) {
    struct Case {
        const char* name;
        Bytes file;
        const char* message;                // null: decodes
        std::vector<uint32_t> pixels = {};  // what it decodes to, when given
    };
    PngFile crc = PngFile().ihdr(2, 1, 8, 0).idat(rows(2, 1, 1, 7)).iend();
    // Byte 20 is the top byte of the height: the signature, length and type take 16 bytes and the
    // width four. The change leaves the stored CRC of IHDR wrong.
    crc.bytes[20] ^= 1;
    PngFile past = PngFile().ihdr(2, 1, 8, 0);
    // The length is 0xFFFFFFF0. The chunk starts at byte 33, and 33 + 12 + 0xFFFFFFF0 wraps to 29
    // in 32 bits, so a narrow sum would take the chunk to end inside the file.
    past.bytes.insert(past.bytes.end(), {0xFF, 0xFF, 0xFF, 0xF0, 'I', 'D', 'A', 'T', 0, 0, 0, 0, 0, 0, 0, 0});
    PngFile bad_crc_ancillary = PngFile().ihdr(2, 1, 8, 0).chunk("teXt", {1, 2});
    // The last byte belongs to the CRC of teXt. A chunk that could be skipped must still pass its
    // check.
    bad_crc_ancillary.bytes.back() ^= 0x80;
    Bytes trailing = PngFile().ihdr(2, 1, 8, 0).idat(rows(2, 1, 1, 9)).iend().bytes;
    // Decoding stops at IEND, so what follows it is not read as a chunk.
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
    Bytes split_rows = rows(3, 2, 3, 0x40);
    // The stream is cut after its third byte, with an empty IDAT between the halves, to show that
    // chunk borders mean nothing to the compressed data.
    const Bytes split = zarn::png::zlib_compress(split_rows.data(), split_rows.size());
    Bytes unfiltered = rows(2, 2, 1, 3);
    // The rows are {0, 3, 3} twice, which puts the second filter type at index 3; valid types end
    // at 4.
    unfiltered[3] = 5;  // the second row's filter type
    Bytes grey_rows = rows(2, 1, 1, 0);
    // The pixels are grey 5 and grey 0, so a transparency key of 5 clears the first alone. The key
    // is a 16-bit number: {1, 0} is 256, which no 8-bit sample equals, although its low byte
    // matches the zero samples.
    grey_rows[1] = 5;
    Bytes rgb_rows = rows(2, 1, 3, 0);
    // The pixels are (1, 2, 3) and (0, 0, 0). An RGB key needs six bytes, two a channel; the
    // four-byte one is ignored and both pixels stay opaque.
    rgb_rows[1] = 1, rgb_rows[2] = 2, rgb_rows[3] = 3;
    const uint32_t grey0 = 0xFF000000, grey5 = 0xFF050505;

    // The expected messages also fix the order of the checks. A 16-bit interlaced file is refused
    // for its depth, so depth comes before interlacing, and a file without IDAT gets the message
    // of the zlib layer unchanged. Too few rows are noticed after decompression, while too many
    // stop it at the size the image needs. The first letter of a chunk's type decides whether an
    // unknown one matters: ZZZZ is critical and refused, zzZZ is skipped even ahead of IHDR.
    const std::vector<Case> cases = {
        {"not_png", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "png: not a PNG file"},
        {"seven_bytes", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, "png: not a PNG file"},
        {"signature_only", PngFile().bytes, "png: missing IHDR or IEND"},
        {"ends_after_idat", PngFile().ihdr(2, 1, 8, 0).idat(rows(2, 1, 1, 1)).bytes,
         "png: missing IHDR or IEND"},
        {"iend_first", PngFile().iend().ihdr(2, 1, 8, 0).bytes, "png: missing IHDR or IEND"},
        {"runs_past", past.bytes, "png: chunk runs past the end of the file"},
        {"crc", crc.bytes, "png: chunk CRC mismatch"},
        {"crc_ancillary", bad_crc_ancillary.bytes, "png: chunk CRC mismatch"},
        {"short_ihdr", PngFile().chunk("IHDR", Bytes(12, 1)).bytes, "png: bad IHDR"},
        {"compression", PngFile().ihdr(2, 1, 8, 0, 0, 1).bytes, "png: unknown compression or filter method"},
        {"filter_method", PngFile().ihdr(2, 1, 8, 0, 0, 0, 1).bytes,
         "png: unknown compression or filter method"},
        {"critical_after_idat",
         PngFile().ihdr(2, 1, 8, 0).idat(rows(2, 1, 1, 1)).chunk("ZZZZ", {}).iend().bytes,
         "png: unknown critical chunk"},
        {"ancillary",
         PngFile().chunk("zzZZ", {1}).ihdr(2, 1, 8, 0).idat(rows(2, 1, 1, 5)).chunk("tIME", {}).iend().bytes,
         nullptr,
         {grey5, grey5}},
        {"after_iend", trailing, nullptr, {0xFF090909, 0xFF090909}},
        {"width_0", PngFile().ihdr(0, 1, 8, 0).iend().bytes, "png: unsupported dimensions"},
        {"width_16385", PngFile().ihdr(16385, 1, 8, 0).iend().bytes, "png: unsupported dimensions"},
        {"height_16385", PngFile().ihdr(1, 16385, 8, 0).iend().bytes, "png: unsupported dimensions"},
        {"width_16384", PngFile().ihdr(16384, 1, 8, 6).idat(rows(16384, 1, 4, 0x11)).iend().bytes, nullptr,
         std::vector<uint32_t>(16384, 0x11111111)},
        {"16_bit_interlaced", PngFile().ihdr(2, 1, 16, 0, 1).iend().bytes,
         "png: only 8-bit channels are supported"},
        {"interlaced", PngFile().ihdr(2, 1, 8, 0, 1).iend().bytes,
         "png: interlaced images are not supported"},
        {"colour_1", PngFile().ihdr(2, 1, 8, 1).iend().bytes, "png: unknown colour type"},
        {"colour_5", PngFile().ihdr(2, 1, 8, 5).iend().bytes, "png: unknown colour type"},
        {"colour_7", PngFile().ihdr(2, 1, 8, 7).iend().bytes, "png: unknown colour type"},
        {"no_plte", PngFile().ihdr(2, 1, 8, 3).idat(rows(2, 1, 1, 0)).iend().bytes,
         "png: palette image without PLTE"},
        {"plte_2_bytes", PngFile().ihdr(2, 1, 8, 3).chunk("PLTE", {1, 2}).iend().bytes,
         "png: palette image without PLTE"},
        {"no_idat", PngFile().ihdr(2, 1, 8, 0).iend().bytes, "zlib: stream too short"},
        {"short_data", PngFile().ihdr(2, 2, 8, 0).idat(rows(2, 1, 1, 0)).iend().bytes,
         "png: image data is the wrong size"},
        {"long_data", PngFile().ihdr(2, 1, 8, 0).idat(rows(2, 2, 1, 0)).iend().bytes,
         "inflate: more data than the image needs"},
        {"filter_5", PngFile().ihdr(2, 2, 8, 0).idat(unfiltered).iend().bytes, "png: unknown filter type"},
        {"split_idat",
         PngFile()
             .ihdr(3, 2, 8, 2)
             .chunk("IDAT", Bytes(split.begin(), split.begin() + 3))
             .chunk("IDAT", {})
             .chunk("IDAT", Bytes(split.begin() + 3, split.end()))
             .iend()
             .bytes,
         nullptr, std::vector<uint32_t>(6, 0xFF404040)},
        // 300 entries: the first 256 count, so index 255 is entry 255.
        {"palette_300_in_range",
         PngFile().ihdr(2, 1, 8, 3).chunk("PLTE", palette(300)).idat({0, 0, 255}).iend().bytes,
         nullptr,
         {0xFFFF0000, 0xFF00FEFF}},
        {"index_200_of_100",
         PngFile().ihdr(2, 1, 8, 3).chunk("PLTE", palette(100)).idat({0, 1, 200}).iend().bytes,
         "png: palette index out of range"},
        {"palette_alpha",
         PngFile()
             .ihdr(2, 1, 8, 3)
             .chunk("PLTE", palette(2))
             .chunk("tRNS", {0x40})
             .idat({0, 0, 1})
             .iend()
             .bytes,
         nullptr,
         {0x40FF0000, 0xFFFE0201}},
        // A PLTE after tRNS sets the alpha of its entries back to 255.
        {"plte_after_trns",
         PngFile()
             .ihdr(2, 1, 8, 3)
             .chunk("tRNS", {0x40, 0x20})
             .chunk("PLTE", palette(2))
             .idat({0, 0, 1})
             .iend()
             .bytes,
         nullptr,
         {0xFFFF0000, 0xFFFE0201}},
        {"grey_key",
         PngFile().ihdr(2, 1, 8, 0).chunk("tRNS", {0, 5}).idat(grey_rows).iend().bytes,
         nullptr,
         {0x00050505, grey0}},
        {"grey_key_above_255",
         PngFile().ihdr(2, 1, 8, 0).chunk("tRNS", {1, 0}).idat(rows(2, 1, 1, 0)).iend().bytes,
         nullptr,
         {grey0, grey0}},
        {"rgb_key",
         PngFile().ihdr(2, 1, 8, 2).chunk("tRNS", {0, 1, 0, 2, 0, 3}).idat(rgb_rows).iend().bytes,
         nullptr,
         {0x00030201, 0xFF000000}},
        {"short_rgb_key",
         PngFile().ihdr(2, 1, 8, 2).chunk("tRNS", {0, 1, 0, 2}).idat(rgb_rows).iend().bytes,
         nullptr,
         {0xFF030201, 0xFF000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        // A width set beforehand shows that a refused file resets the image and does not merely
        // leave it alone.
        image.width = 99;
        std::string error = "untouched";
        const bool ok = zarn::png::decode(c.file.data(), c.file.size(), image, &error);
        if (c.message) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.message);
            EXPECT_EQ(image.width, 0u);
            EXPECT_EQ(image.height, 0u);
            EXPECT_TRUE(image.rgba.empty());
        } else {
            EXPECT_TRUE(ok) << error;
            // A successful decode must not write to the error string, so callers cannot use an
            // empty string as the sign of success unless they clear it first.
            EXPECT_EQ(error, "untouched");
            EXPECT_EQ(image.rgba, c.pixels);
            EXPECT_EQ(size_t(image.width) * image.height, c.pixels.size());
        }
    }
}

TEST(Png, ASmallFileCannotClaimALargeAllocation) {
    // 16,384 x 16,384 RGBA claims a gigabyte of filtered data, from 100 bytes.
    const Bytes bomb = PngFile().ihdr(16384, 16384, 8, 6).idat(Bytes(100, 0)).iend().bytes;
    // The 100 zero bytes compress to a few, so the whole file stays tiny beside the size its
    // header claims.
    ASSERT_LT(bomb.size(), 120u);
    zarn::test::reset_largest_heap_allocation();
    Image image;
    std::string error;
    EXPECT_FALSE(zarn::png::decode(bomb.data(), bomb.size(), image, &error));
    // This message shows that the file was refused over its data, and the limit below that no
    // buffer of the claimed size was requested on the way.
    EXPECT_EQ(error, "png: image data is the wrong size");
    EXPECT_LT(zarn::test::largest_heap_allocation(), size_t(1) << 20);

    // A valid stream with a far larger bound reserves what its data can make.
    const Bytes dense(4 << 20, 0);
    const Bytes z = zarn::png::zlib_compress(dense.data(), dense.size());
    // The reset comes after dense and z are made, so their own allocations do not count.
    zarn::test::reset_largest_heap_allocation();
    Bytes out;
    ASSERT_TRUE(zarn::png::zlib_decompress(z.data(), z.size(), out, size_t(1) << 30, &error)) << error;
    EXPECT_EQ(out, dense);
    // A DEFLATE match gives at most 258 bytes and takes at least 2 bits, so one byte of input
    // makes at most 4 * 258 = 1,032. Twice that leaves room for slack in the buffer and is still
    // far below the bound of 1 GiB.
    EXPECT_LE(zarn::test::largest_heap_allocation(), 2 * z.size() * 1032);
}

TEST(Png, FilesAreWrittenAndReadWhole) {
    TempDir dir("png");
    const std::vector<uint32_t> pixels = noise(5 * 7, 3);
    ASSERT_TRUE(zarn::png::write_file(dir / "a.png", pixels.data(), 5, 7));
    std::string error = "untouched";
    Image image;
    ASSERT_TRUE(zarn::png::read_file(dir / "a.png", image, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(image.rgba, pixels);
    // Decoding and encoding again keeps the pixels.
    const Bytes again = zarn::png::encode(image.rgba.data(), image.width, image.height);
    Image twice;
    // A null error pointer is allowed, here on success and below on a failed read.
    ASSERT_TRUE(zarn::png::decode(again.data(), again.size(), twice, nullptr));
    EXPECT_EQ(twice.rgba, pixels);

    EXPECT_FALSE(zarn::png::read_file(dir / "missing.png", image, &error));
    EXPECT_EQ(error, "png: cannot open the file");
    // The image still held the 5 x 7 pixels, so a file that cannot be opened has to clear it too.
    EXPECT_TRUE(image.rgba.empty());
    // A directory can be opened but yields no bytes, so it fails on the signature and not on
    // opening.
    EXPECT_FALSE(zarn::png::read_file(dir.path(), image, &error));
    EXPECT_EQ(error, "png: not a PNG file");
    EXPECT_FALSE(zarn::png::read_file(dir / "missing.png", image, nullptr));

    // The parent folder does not exist, and write_file is expected to fail without creating it.
    EXPECT_FALSE(zarn::png::write_file(dir / "no" / "folder.png", pixels.data(), 5, 7));
    // /dev/full opens normally and refuses the data with a full-disk error, so the failure shows
    // only if writing or flushing is checked.
    EXPECT_FALSE(zarn::png::write_file("/dev/full", pixels.data(), 5, 7));
}

}  // namespace
