// Bounded reads of outside files, on real files: a file at its bound is read,
// one past it is not (sparse files of many GiB cost no disk and must cost no
// memory), and what is not a plain file is unreadable.
#include "engine/host/platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/shell.h"

namespace fs = std::filesystem;
using namespace zarn::host::platform;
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
