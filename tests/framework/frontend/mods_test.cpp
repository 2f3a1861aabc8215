// The Mods tab's folders over a temporary tree: the list and its order, the
// stored form of the setting, the texture folder, the file addresses, and
// opening a folder (through a stand-in for the system's handler).
#include "framework/frontend/mods.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::frontend;
using zarn::test::TempDir;

// Checks how the mods setting is parsed, listed and joined back, how the texture folder is chosen,
// and how a folder becomes a file address and is opened. The list tests build real directories and
// flatten the result to one string for comparison. The opening test swaps the global open_url for
// functions of this file; accepted addresses collect in this shared vector, which each UrlRecorder
// empties first.
std::vector<std::string> opened;
bool record_url(const char* url) {
    opened.push_back(url);
    return true;
}
bool refuse_url(const char*) {
    return false;
}

// The initializer of saved runs before the constructor's body, so it holds the handler from before
// the swap. The destructor puts it back even when an ASSERT leaves the test early.
struct UrlRecorder {
    UrlRecorder() {
        opened.clear();
        open_url = record_url;
    }
    ~UrlRecorder() { open_url = saved; }
    bool (*saved)(const char*) = open_url;
};

std::string describe(const std::vector<ModEntry>& entries) {
    std::string out;
    for (const ModEntry& e : entries) out += e.name + (e.enabled ? "+ " : "- ");
    return out;
}

TEST(Mods, SplitListTrimsSpacesAndTabsAndDropsEmptyNames) {
    using V = std::vector<std::string>;
    // Duplicates survive the split; dropping them is left to list_mods.
    EXPECT_EQ(split_list(" b ,a,, a,\tzz\t"), (V{"b", "a", "a", "zz"}));
    EXPECT_EQ(split_list(""), V{});
    EXPECT_EQ(split_list(" , ,"), V{});
    EXPECT_EQ(split_list("x\n"), V{"x\n"});  // only spaces and tabs are blanks
}

TEST(Mods, ListHoldsTheEnabledInOrderThenTheRestByName) {
    TempDir dir{"kelvara-mods"};
    const fs::path mods = dir / "mods";
    for (const char* name : {"c", "a", "b"}) fs::create_directories(mods / name);
    zarn::test::write_file(mods / "readme.txt", std::vector<uint8_t>{'x'});

    // From this setting b and a are enabled in its order, the second a adds nothing and zz has no
    // folder. c follows as disabled, and readme.txt is left out because it is a file.
    const std::vector<ModEntry> list = list_mods(mods, " b ,a,, a,zz");
    EXPECT_EQ(describe(list), "b+ a+ c- ");
    EXPECT_EQ(join_enabled_mods(list), "b,a");
    EXPECT_EQ(describe(list_mods(mods, "")), "a- b- c- ");
    EXPECT_EQ(join_enabled_mods(list_mods(mods, "")), "");
    EXPECT_EQ(describe(list_mods(dir / "absent", "a")), "");
    // Names are compared byte for byte.
    EXPECT_EQ(describe(list_mods(mods, "A,c")), "c+ a- b- ");
}

TEST(Mods, TexturePackFolder) {
    const fs::path settings = "/home/p/.config/kelvara";
    EXPECT_EQ(texture_pack_folder("", settings), settings / "textures");
    EXPECT_EQ(texture_pack_folder("off", settings), settings / "textures");
    EXPECT_EQ(texture_pack_folder("none", settings), settings / "textures");
    // A relative folder comes back as given, not joined to the settings folder.
    EXPECT_EQ(texture_pack_folder("packs/hd", settings), fs::path("packs/hd"));
}

TEST(Mods, FileUrlsEncodeEveryOtherByte) {
    struct Case {
        fs::path path;
        const char* url;
    };
    // Backslashes turn into slashes, and a path without a leading slash gains one. The two UTF-8
    // bytes of the accented letter are escaped separately.
    const std::vector<Case> cases = {
        {"/home/p/My Mods", "file:///home/p/My%20Mods"}, {"D:\\Games\\My Mods", "file:///D:/Games/My%20Mods"},
        {"/a/100%#&b", "file:///a/100%25%23%26b"},       {"/a:b~c-d_e.f", "file:///a:b~c-d_e.f"},
        {"/caf\xC3\xA9", "file:///caf%C3%A9"},           {"rel/x", "file:///rel/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_url(c.path), c.url) << c.path;
}

TEST(Mods, OpenFolderCreatesItAndHandsOverOnlyAFolder) {
    TempDir dir{"kelvara-mods"};
    UrlRecorder recorder;
    const fs::path folder = dir / "new dir" / "textures";
    open_folder(folder);
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], file_url(folder));

    // A setting that names a file is never handed to the system's handler.
    const fs::path file = dir / "run-me.sh";
    zarn::test::write_file(file, std::vector<uint8_t>{'#', '!'});
    testing::internal::CaptureStderr();
    open_folder(file);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "launcher: cannot open " + file.string() + ": not a folder\n");
    EXPECT_EQ(opened.size(), 1u);

    // The recorder's destructor still restores the saved handler after this second swap.
    open_url = refuse_url;
    testing::internal::CaptureStderr();
    open_folder(folder);
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the reason after it open.
    EXPECT_EQ(err.rfind("launcher: cannot open " + folder.string() + ": ", 0), 0u) << err;
}

}  // namespace
