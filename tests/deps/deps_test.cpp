// The third-party libraries link, load at run time and do their basic job.
#include <SDL3/SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <libchdr/chd.h>
#include <toml++/toml.h>
#include <unistd.h>
#include <vulkan/vulkan.h>
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct ScratchDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zarn-deps-" + std::to_string(getpid()));
    ScratchDir() { std::filesystem::create_directories(path); }
    ~ScratchDir() { std::filesystem::remove_all(path); }
};

TEST(Sdl3, IsRelease32OrLaterAndInitialisesWithoutVideo) {
    const int version = SDL_GetVersion();
    EXPECT_EQ(SDL_VERSIONNUM_MAJOR(version), 3);
    EXPECT_GE(SDL_VERSIONNUM_MINOR(version), 2);
    // The library loaded at run time is the one whose headers were compiled against.
    EXPECT_EQ(version, SDL_VERSION);
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    SDL_Quit();
}

TEST(Chdr, OpeningAMissingFileFails) {
    chd_file* chd = nullptr;
    EXPECT_EQ(chd_open("/nonexistent/disc.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_FILE_NOT_FOUND);
    EXPECT_EQ(chd, nullptr);
}

// chdman writes a CHD with one codec; libchdr must read back the same bytes.
// (chdman 0.251 has no zstd compressor; libchdr links the system zstd all the same.)
TEST(Chdr, ReadsWhatChdmanWrites) {
    constexpr uint32_t kHunkBytes = 4096;
    // A 16-bit tone with a whole number of samples per period: every codec compresses it.
    std::vector<uint8_t> data(16 * kHunkBytes);
    for (size_t i = 0; i < data.size() / 2; ++i) {
        const auto sample =
            static_cast<int16_t>(8000.0 * std::sin(static_cast<double>(i % 64) * std::numbers::pi / 32.0));
        data[2 * i] = static_cast<uint8_t>(sample);
        data[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
    }
    const ScratchDir scratch;
    const std::filesystem::path& dir = scratch.path;
    const auto raw = dir / "input.bin";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());

    for (const char* codec : {"zlib", "lzma", "huff", "flac"}) {
        SCOPED_TRACE(codec);
        const auto image = dir / (std::string(codec) + ".chd");
        const std::string command = std::string(CHDMAN) + " createraw -f -i " + raw.string() + " -o " +
                                    image.string() + " -hs " + std::to_string(kHunkBytes) + " -us 512 -c " +
                                    codec + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        chd_file* chd = nullptr;
        ASSERT_EQ(chd_open(image.c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE);
        const chd_header* header = chd_get_header(chd);
        EXPECT_EQ(header->logicalbytes, data.size());
        ASSERT_EQ(header->hunkbytes, kHunkBytes);
        // Hunks that do not compress are stored raw: a smaller image shows the codec was used.
        EXPECT_LT(std::filesystem::file_size(image), data.size());
        std::vector<uint8_t> hunk(kHunkBytes);
        for (uint32_t h = 0; h < header->totalhunks; ++h) {
            ASSERT_EQ(chd_read(chd, h, hunk.data()), CHDERR_NONE) << "hunk " << h;
            ASSERT_TRUE(std::equal(hunk.begin(), hunk.end(), data.begin() + h * kHunkBytes)) << "hunk " << h;
        }
        chd_close(chd);
    }
}

TEST(Vulkan, LoaderReportsVersion11OrLater) {
    uint32_t version = 0;
    ASSERT_EQ(vkEnumerateInstanceVersion(&version), VK_SUCCESS);
    EXPECT_GE(version, VK_API_VERSION_1_1);
}

TEST(TomlPlusPlus, ParsesATable) {
    const toml::table table = toml::parse("[game]\nid = \"krellmark\"\nlines = 525\n");
    EXPECT_EQ(table["game"]["id"].value_or(std::string()), "krellmark");
    EXPECT_EQ(table["game"]["lines"].value_or(0), 525);
}

TEST(XxHash, Xxh64OfEmptyInputWithSeedZero) {
    EXPECT_EQ(XXH64("", 0, 0), 0xEF46DB3751D8E999ull);
}

TEST(FreeType, Initialises) {
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_Done_FreeType(library), 0);
}

}  // namespace
