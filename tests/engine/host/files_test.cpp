// Bounded reads of outside files, on real files: a file at its bound is read,
// one past it is not (sparse files of many GiB cost no disk and must cost no
// memory), and what is not a plain file is unreadable; and outputs the program
// names itself, which never write through a link planted where they go.
#include "engine/host/platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/shell.h"

namespace fs = std::filesystem;
using namespace zarn::host::platform;
using zarn::test::read_text;
using zarn::test::TempDir;

namespace {

std::string sized(const TempDir& dir, const std::string& name, uintmax_t size) {
    const fs::path path = dir / name;
    zarn::test::write_file(path, std::string(std::min<uintmax_t>(size, 16), 'x'));
    fs::resize_file(path, size);
    return path.string();
}

}  // namespace

TEST(Files, BoundedReadsTakeAFileUpToItsBoundAndNoFurther) {
    TempDir dir("bounded");
    constexpr size_t LIMIT = 1000;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        BoundedRead result;
        uint64_t size;  // what the read reports
    };
    const std::vector<Case> cases = {
        {sized(dir, "at.txt", LIMIT), BoundedRead::read, LIMIT},
        {sized(dir, "empty.txt", 0), BoundedRead::read, 0},
        {sized(dir, "over.txt", LIMIT + 1), BoundedRead::too_large, LIMIT + 1},
        {sized(dir, "huge.txt", uint64_t{5} << 30), BoundedRead::too_large, uint64_t{5} << 30},
        {(dir / "missing").string(), BoundedRead::unreadable, 0},
        {dir.path().string(), BoundedRead::unreadable, 0},
        {(dir / "fifo").string(), BoundedRead::unreadable, 0},
        {"/dev/zero", BoundedRead::unreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> out(3, 1);
        uint64_t size = 7;
        EXPECT_EQ(read_bounded_file(c.path, LIMIT, out, &size), c.result);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(out.size(), c.result == BoundedRead::read ? c.size : 0u);
    }
    EXPECT_EQ(size_over_limit(uint64_t{5} << 30, 1 << 20), "5368709120 bytes, larger than 1 MiB");
    EXPECT_EQ(size_over_limit(1001, 1000), "1001 bytes, larger than 1000 bytes");
}

TEST(Files, OutputsNeverWriteThroughALinkPlantedWhereTheyGo) {
    TempDir dir("outputs");
    const fs::path victim = dir / "victim";
    zarn::test::write_file(victim, "precious");
    const std::string data = "picture";

    // A new file, and one that replaces an earlier run's.
    const fs::path shot = dir / "shot.ppm";
    ASSERT_TRUE(write_output_file(shot.string(), data.data(), data.size()));
    ASSERT_TRUE(write_output_file(shot.string(), "new", 3));
    EXPECT_EQ(read_text(shot), "new");

    // A symbolic link is refused and left as it was, pointing at an untouched file.
    const fs::path link = dir / "link.ppm";
    fs::create_symlink(victim, link);
    errno = 0;
    EXPECT_FALSE(write_output_file(link.string(), data.data(), data.size()));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(fs::is_symlink(link));
    // A link to nothing would create its target.
    const fs::path dangling = dir / "dangling.ppm";
    fs::create_symlink(dir / "created", dangling);
    EXPECT_FALSE(write_output_file(dangling.string(), data.data(), data.size()));
    EXPECT_FALSE(fs::exists(dir / "created"));

    // A hard link, and a link planted at the temporary name, are replaced,
    // never written through.
    const fs::path hard = dir / "hard.ppm";
    fs::create_hard_link(victim, hard);
    EXPECT_TRUE(write_output_file(hard.string(), data.data(), data.size()));
    EXPECT_EQ(read_text(hard), data);
    const fs::path tmp_link = dir / "other.ppm.tmp";
    fs::create_symlink(victim, tmp_link);
    EXPECT_TRUE(write_output_file((dir / "other.ppm").string(), data.data(), data.size()));
    EXPECT_EQ(read_text(dir / "other.ppm"), data);
    EXPECT_FALSE(fs::exists(tmp_link));
    EXPECT_EQ(read_text(victim), "precious");

    // What cannot be replaced leaves no temporary file.
    fs::create_directories(dir / "folder.ppm");
    EXPECT_FALSE(write_output_file((dir / "folder.ppm").string(), data.data(), data.size()));
    EXPECT_FALSE(write_output_file((dir / "none" / "x.ppm").string(), data.data(), data.size()));
    EXPECT_FALSE(fs::exists(dir / "folder.ppm.tmp"));
}
