/*
 * Checks the memory card at two levels: the replies and image changes that its request handler
 * produces, and the file the image is saved to. ask() and write_block() send requests straight to
 * the card without a bus, and the MemoryCardFile fixture gives each test its own folder. An
 * accepted block write changes the image first and then saves the whole of it, so a failed save is
 * answered with an error while the new bytes stay in memory. The later tests make saves fail, die
 * midway or meet links, and then compare the file on disk with what it held before.
 */
#include "engine/maple/memory_card.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/shell.h"

namespace {

using namespace zarn::maple;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using zarn::test::quote;
using zarn::test::read_bytes;
using zarn::test::run;
using zarn::test::write_file;

// The function word as it stands in a request. Stored low byte first it reads 0, 0, 0, 2, which is
// how replies begin.
constexpr uint32_t STORAGE = 0x02000000;

// The block-number word of a request: phase in byte 5, block in bytes 6 (high) and 7 (low).
uint32_t location(uint32_t block, uint32_t phase) {
    return phase << 8 | (block >> 8 & 0xFF) << 16 | (block & 0xFF) << 24;
}

uint16_t u16_at(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The digest as the system's sha1sum reports it.
std::string sha1(const fs::path& p) {
    int status = 0;
    const std::string out = run("sha1sum " + quote(p.string()), &status);
    EXPECT_EQ(status, 0);
    return out.substr(0, out.find(' '));
}

// The handler's response code and the reply bytes it filled in, with no frame header in front.
struct Answer {
    uint8_t code;
    Bytes reply;
};

// The length is passed in words, not bytes. An empty payload gives length 0, which is how requests
// lacking their function word are tested.
Answer ask(MemoryCard& card, uint8_t command, std::vector<uint32_t> payload) {
    Answer a;
    a.code = card.handle(command, payload.data(), static_cast<uint32_t>(payload.size()), a.reply);
    return a;
}

// A block write of the words' bytes to the block and phase.
Answer write_block(MemoryCard& card, uint32_t block, uint32_t phase, const std::vector<uint32_t>& data) {
    std::vector<uint32_t> payload = {STORAGE, location(block, phase)};
    payload.insert(payload.end(), data.begin(), data.end());
    return ask(card, 12, payload);
}

class MemoryCardFile : public ::testing::Test {
protected:
    // The process id and test name keep parallel runs apart. The folder is removed first in case
    // an earlier run with the same id left one behind.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zarn_card_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        card_path = (dir / "card.bin").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // What the driver does: open, and create a formatted card when it is missing.
    void open_or_create(MemoryCard& card) {
        int result = card.open(card_path);
        if (result == MemoryCard::missing) {
            card.format();
            ASSERT_TRUE(card.save_as(card_path));
        } else {
            ASSERT_EQ(result, MemoryCard::loaded);
        }
    }

    // The order of the names is unspecified, so a caller expecting more than one has to sort them.
    std::vector<fs::path> folder() const {
        std::vector<fs::path> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        return names;
    }

    fs::path dir;
    std::string card_path;
};

TEST(MemoryCard, FormattedLayoutAndMediaInformation) {
    MemoryCard card;
    EXPECT_FALSE(card.is_formatted());
    // A blank card still describes its media. Against the formatted answer below, only the values
    // 5 and 0x80 are 0 here.
    Answer blank = ask(card, 10, {STORAGE});
    EXPECT_EQ(blank.code, 8);
    EXPECT_EQ(blank.reply, (Bytes{0,   0, 0,  2, 255, 0, 0,   0, 255, 0, 254, 0, 1, 0,
                                  253, 0, 13, 0, 0,   0, 200, 0, 31,  0, 0,   0, 0, 0}));

    card.format();
    EXPECT_TRUE(card.is_formatted());
    const Bytes& img = card.image;
    ASSERT_EQ(img.size(), 131072u);
    const size_t fat = 254 * 512, root = 255 * 512;
    for (uint32_t b = 0; b < 256; ++b) {
        // Blocks 0 to 240 are free. The 13 blocks from 253 down to 241 form a chain, each entry
        // naming the block below it, and 241 ends it with 0xFFFA. Blocks 254 and 255, the table
        // itself and the root, are marked the same way.
        uint16_t expected = b <= 240 ? 0xFFFC : b == 241 ? 0xFFFA : b <= 253 ? b - 1 : 0xFFFA;
        ASSERT_EQ(u16_at(img, fat + 2 * b), expected) << b;
    }
    EXPECT_EQ(u16_at(img, fat + 2 * 253), 252);
    for (size_t i = 0; i < fat; ++i) ASSERT_EQ(img[i], 0) << i;
    // The 88 bytes cover everything the format sets in the root block: the 24 media bytes start at
    // 64 and end at 88. The rest must be zero.
    Bytes root_head(img.begin() + root, img.begin() + root + 88);
    Bytes expected(88, 0);
    std::fill(expected.begin(), expected.begin() + 16, 0x55);
    Bytes tail = {0x01, 0xFF, 0xFF, 0xFF, 0x64};
    std::copy(tail.begin(), tail.end(), expected.begin() + 16);
    Bytes stamp = {0x19, 0x98, 0x11, 0x27, 0x00, 0x00, 0x59, 0x04};
    std::copy(stamp.begin(), stamp.end(), expected.begin() + 48);
    Bytes media = {255, 0, 0, 0, 255, 0, 254, 0, 1, 0, 253, 0, 13, 0, 5, 0, 200, 0, 31, 0, 0, 0, 0x80, 0};
    std::copy(media.begin(), media.end(), expected.begin() + 64);
    EXPECT_EQ(root_head, expected);
    for (size_t i = root + 88; i < img.size(); ++i) ASSERT_EQ(img[i], 0) << i;

    Answer info = ask(card, 10, {STORAGE});
    EXPECT_EQ(info.code, 8);
    // Skips the function word. What follows is the same 24 bytes as in the root block.
    EXPECT_EQ(Bytes(info.reply.begin() + 4, info.reply.end()), media);
    EXPECT_EQ(card.media_reads, 2u);
    // A request without a function word gets 0xFB and one for another function gets 0xFE. Neither
    // is counted as a media read.
    EXPECT_EQ(ask(card, 10, {}).code, 0xFB);
    EXPECT_EQ(ask(card, 10, {0x04000000}).code, 0xFE);
    EXPECT_EQ(card.media_reads, 2u);
}

TEST(MemoryCard, BlockReadsAndRequestsOutOfRange) {
    MemoryCard card;
    card.format();
    // The read ignores the phase for its starting point: phase 3 is asked for, yet all 512 bytes
    // of the block come back after two header words.
    Answer root = ask(card, 11, {STORAGE, location(255, 3)});
    EXPECT_EQ(root.code, 8);
    ASSERT_EQ(root.reply.size(), 520u);
    Bytes head = {0, 0, 0, 2, 0, 3, 0, 255};  // the function, then the location word as received
    EXPECT_EQ(Bytes(root.reply.begin(), root.reply.begin() + 8), head);
    EXPECT_EQ(Bytes(root.reply.begin() + 8, root.reply.end()),
              Bytes(card.image.begin() + 255 * 512, card.image.end()));
    EXPECT_EQ(ask(card, 11, {STORAGE, location(256, 0)}).code, 0xFB);
    EXPECT_EQ(ask(card, 11, {STORAGE}).code, 0xFB);
    EXPECT_EQ(ask(card, 11, {0x04000000, 0}).code, 0xFE);
    EXPECT_EQ(card.block_reads, 1u);

    Bytes before = card.image;
    EXPECT_EQ(ask(card, 12, {STORAGE}).code, 0xFB);
    EXPECT_EQ(ask(card, 12, {0x08000000, 0}).code, 0xFE);
    // Function 0x04000000 is accepted for writes, though not for reads. It counts as a screen
    // write and leaves the image alone.
    EXPECT_EQ(ask(card, 12, {0x04000000, 0, 0x12345678}).code, 7);
    EXPECT_EQ(card.screen_writes, 1u);
    std::vector<uint32_t> data(32, 0xA5A5A5A5);
    EXPECT_EQ(write_block(card, 255, 4, data).code, 0xFB);  // starts at 131,072
    // The largest block and phase give offset 33,586,560, far past the end of the card.
    EXPECT_EQ(write_block(card, 0xFFFF, 0xFF, data).code, 0xFB);
    EXPECT_EQ(card.image, before);
    EXPECT_EQ(card.block_writes, 0u);
    for (uint8_t command : {13, 14}) EXPECT_EQ(ask(card, command, {}).code, 7);
    EXPECT_EQ(ask(card, 15, {STORAGE}).code, 0xFD);

    // Without a path the bytes are kept and the game is told the save failed.
    EXPECT_EQ(write_block(card, 255, 3, data).code, 0xFB);
    EXPECT_EQ(card.block_writes, 1u);
    EXPECT_EQ(card.image[131071], 0xA5);
}

TEST_F(MemoryCardFile, MissingCardIsCreatedFormatted) {
    MemoryCard card;
    EXPECT_EQ(card.open(card_path), MemoryCard::missing);
    // A failed open leaves the path empty, and save() then refuses without creating a file.
    EXPECT_TRUE(card.path.empty());
    EXPECT_FALSE(card.save());
    EXPECT_FALSE(fs::exists(card_path));
    open_or_create(card);
    EXPECT_EQ(fs::file_size(card_path), 131072u);
    EXPECT_EQ(folder(), std::vector<fs::path>{"card.bin"});

    MemoryCard again;
    EXPECT_EQ(again.open(card_path), MemoryCard::loaded);
    EXPECT_EQ(again.path, card_path);
    EXPECT_TRUE(again.is_formatted());
    EXPECT_EQ(again.image, card.image);
}

TEST_F(MemoryCardFile, FilesOfAnotherSizeAreRefusedAndKept) {
    // One size far off, the two that miss the right one by a single byte, and an empty file.
    for (size_t size : {size_t{4096}, size_t{131071}, size_t{131073}, size_t{0}}) {
        SCOPED_TRACE(size);
        Bytes junk(size);
        for (size_t i = 0; i < size; ++i) junk[i] = static_cast<uint8_t>(i * 7);
        write_file(card_path, junk);
        std::string digest = sha1(card_path);
        MemoryCard card;
        EXPECT_EQ(card.open(card_path), MemoryCard::wrong_size);
        EXPECT_TRUE(card.path.empty());
        EXPECT_FALSE(card.save());
        card.format();
        EXPECT_EQ(write_block(card, 0, 0, {1, 2, 3}).code, 0xFB);
        // The card itself is properly formatted by now. It is the file already there, of the wrong
        // size, that makes the save refuse.
        EXPECT_FALSE(card.save_as(card_path));  // even when asked to
        EXPECT_EQ(sha1(card_path), digest);
        EXPECT_EQ(read_bytes(card_path), junk);
    }
}

TEST_F(MemoryCardFile, OnlyANonexistentFileCountsAsMissing) {
    write_file(dir / "plain", Bytes(10));
    fs::create_directory(dir / "folder");
    // A path that runs through a plain file, a name longer than file systems allow, and a folder.
    // These must not be reported as missing, since the driver answers that by creating a card.
    for (const fs::path& p : {dir / "plain" / "card.bin", dir / std::string(300, 'x'), dir / "folder"}) {
        MemoryCard card;
        EXPECT_EQ(card.open(p.string()), MemoryCard::unreadable) << p;
        card.format();
        EXPECT_FALSE(card.save_as(p.string())) << p;
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_EQ(fs::file_size(dir / "plain"), 10u);
}

TEST_F(MemoryCardFile, BlockWriteSavesAtOnce) {
    MemoryCard card;
    open_or_create(card);
    std::vector<uint32_t> data(32);
    // Makes the bytes count up from 0 to 127 in memory order; the last word is 0x7F7E7D7C. Any
    // misplaced or swapped byte then shows.
    for (uint32_t i = 0; i < 32; ++i) data[i] = 0x03020100u + 0x04040404u * i;
    Answer a = write_block(card, 7, 2, data);
    EXPECT_EQ(a.code, 7);
    EXPECT_TRUE(a.reply.empty());
    EXPECT_EQ(card.block_writes, 1u);
    Bytes file = read_bytes(card_path);
    ASSERT_EQ(file.size(), 131072u);
    // Block 7 at phase 2 starts at 3,584 + 256 = 3,840.
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(file[7 * 512 + 256 + i], i) << i;
    EXPECT_EQ(file, card.image);

    // No data: nothing copied, still a write and a save.
    fs::remove(card_path);
    // The file was just removed, so its full return shows that a save writes the whole image and
    // not only the blocks that changed.
    EXPECT_EQ(write_block(card, 0, 0, {}).code, 7);
    EXPECT_EQ(card.block_writes, 2u);
    EXPECT_EQ(read_bytes(card_path), card.image);

    // Block 255 at phase 3 ends exactly at the card's end; the read sees the new bytes.
    EXPECT_EQ(write_block(card, 255, 3, std::vector<uint32_t>(32, 0x5A5A5A5A)).code, 7);
    EXPECT_EQ(read_bytes(card_path).back(), 0x5A);
    Answer read = ask(card, 11, {STORAGE, location(255, 0)});
    EXPECT_EQ(read.reply.back(), 0x5A);
    EXPECT_EQ(folder(), std::vector<fs::path>{"card.bin"});
}

TEST_F(MemoryCardFile, SaveKeepsTheFilesPermissions) {
    MemoryCard card;
    open_or_create(card);
    // These differ from what a new file would normally get. A save puts a new file in the old
    // one's place, so it has to carry the permissions over.
    fs::permissions(card_path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(write_block(card, 1, 0, {9}).code, 7);
    EXPECT_EQ(fs::status(card_path).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A file-size limit below the card's size makes the temporary file's write
// fail part of the way, as a full disk does.
struct FileSizeLimit {
    // Writing past the limit raises SIGXFSZ. Ignored, it lets the write fail with an error code;
    // with the default action it ends the process.
    explicit FileSizeLimit(rlim_t bytes, bool kill) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        old_handler = ::signal(SIGXFSZ, kill ? SIG_DFL : SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise it again
        // without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, old_handler);
    }
    rlimit saved;
    sighandler_t old_handler;
};

TEST_F(MemoryCardFile, FailedSaveLeavesTheOldCardWhole) {
    MemoryCard card;
    open_or_create(card);
    std::string digest = sha1(card_path);
    Answer a;
    ::testing::internal::CaptureStderr();
    {
        // Half of the card's 131,072 bytes. The limit holds for the whole process, so the block
        // keeps it to this one write.
        FileSizeLimit limit(65536, false);
        a = write_block(card, 3, 0, std::vector<uint32_t>(32, 0x11111111));
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "memory card: cannot save " + card_path + ": File too large\n");
    EXPECT_EQ(a.code, 0xFB);
    EXPECT_EQ(sha1(card_path), digest);
    EXPECT_EQ(folder(), std::vector<fs::path>{"card.bin"});  // the partial temporary is gone
    EXPECT_EQ(card.image[3 * 512], 0x11);                    // kept for the next save
    // An empty write changes no bytes but still saves, which carries the block 3 data kept from
    // the failed save into the file.
    EXPECT_EQ(write_block(card, 4, 0, {}).code, 7);
    EXPECT_EQ(read_bytes(card_path), card.image);
}

TEST_F(MemoryCardFile, SaveKilledBeforeTheRenameLeavesTheOldCardWhole) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child is a fork: same folder, same card
    MemoryCard card;
    open_or_create(card);
    std::string digest = sha1(card_path);
    // The process dies of the limit's signal in the middle of the write.
    EXPECT_EXIT(
        {
            FileSizeLimit limit(65536, true);
            write_block(card, 3, 0, std::vector<uint32_t>(32, 0x22222222));
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(sha1(card_path), digest);
    ASSERT_TRUE(fs::exists(card_path + ".tmp"));  // what the dead save left
    EXPECT_LT(fs::file_size(card_path + ".tmp"), 131072u);

    // The next save replaces the leftover and the card.
    MemoryCard next;
    // Opening looks only at the card's own name, so the leftover temporary does not disturb it.
    ASSERT_EQ(next.open(card_path), MemoryCard::loaded);
    EXPECT_EQ(write_block(next, 3, 0, {0x33333333}).code, 7);
    EXPECT_EQ(folder(), std::vector<fs::path>{"card.bin"});
    EXPECT_EQ(read_bytes(card_path), next.image);
}

TEST_F(MemoryCardFile, WhatLiesAtTheTemporaryNameIsNeverWrittenThrough) {
    MemoryCard card;
    open_or_create(card);
    std::string digest = sha1(card_path);
    // A folder there: the save fails and the card is untouched.
    fs::create_directory(card_path + ".tmp");
    // With a file inside, the folder cannot be cleared by a plain remove, so the temporary cannot
    // be created.
    write_file(card_path + ".tmp/keep", Bytes(3, 1));
    EXPECT_EQ(write_block(card, 5, 0, {0x44444444}).code, 0xFB);
    EXPECT_EQ(sha1(card_path), digest);
    EXPECT_EQ(fs::file_size(card_path + ".tmp/keep"), 3u);
    fs::remove_all(card_path + ".tmp");

    // A link there: dropped, its target untouched.
    write_file(dir / "other", Bytes(5, 2));
    // Opening this name for writing would follow the link and overwrite the other file. The save
    // has to remove the link first.
    fs::create_symlink(dir / "other", card_path + ".tmp");
    EXPECT_EQ(write_block(card, 5, 0, {0x55555555}).code, 7);
    EXPECT_EQ(read_bytes(dir / "other"), Bytes(5, 2));
    EXPECT_EQ(read_bytes(card_path), card.image);
}

TEST_F(MemoryCardFile, ACardGivenAsALinkSavesItsTarget) {
    // card.bin -> link2 -> saves/real.bin, the last hop relative to its folder.
    fs::create_directory(dir / "saves");
    const fs::path real = dir / "saves" / "real.bin";
    MemoryCard made;
    made.format();
    ASSERT_TRUE(made.save_as(real.string()));
    // A relative target is resolved from the folder holding the link, so this one means
    // saves/real.bin wherever the test runs.
    fs::create_symlink("real.bin", dir / "saves" / "link2");
    fs::create_symlink(dir / "saves" / "link2", card_path);

    MemoryCard card;
    ASSERT_EQ(card.open(card_path), MemoryCard::loaded);
    EXPECT_EQ(write_block(card, 7, 1, {0x66666666}).code, 7);
    // Renaming the new file onto the name the user gave would replace the link with a plain file.
    // Both links must survive and the last target take the data.
    EXPECT_TRUE(fs::is_symlink(card_path));
    EXPECT_TRUE(fs::is_symlink(dir / "saves" / "link2"));
    EXPECT_EQ(read_bytes(real), card.image);
    EXPECT_EQ(card.image[7 * 512 + 128], 0x66);
    std::vector<fs::path> names = folder();
    std::sort(names.begin(), names.end());
    // Neither this folder nor the saves folder may keep a temporary file.
    EXPECT_EQ(names, (std::vector<fs::path>{"card.bin", "saves"}));
    std::vector<fs::path> saves;
    for (const auto& e : fs::directory_iterator(dir / "saves")) saves.push_back(e.path().filename());
    std::sort(saves.begin(), saves.end());
    EXPECT_EQ(saves, (std::vector<fs::path>{"link2", "real.bin"}));

    // A link to nothing yet: the card is created where it points, as writing
    // through the link would.
    const std::string dangling = (dir / "new.bin").string();
    fs::create_symlink("saves/fresh.bin", dangling);
    MemoryCard fresh;
    // The link exists but its target does not, and that counts as a missing card, so the driver
    // would create one.
    ASSERT_EQ(fresh.open(dangling), MemoryCard::missing);
    fresh.format();
    ASSERT_TRUE(fresh.save_as(dangling));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(read_bytes(dir / "saves" / "fresh.bin"), fresh.image);

    // A loop of links is refused with its reason.
    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    // Following these two links never reaches a file, so the save has to give up instead of going
    // round for ever.
    EXPECT_FALSE(fresh.save_as((dir / "loop_a").string()));
    EXPECT_TRUE(fs::is_symlink(dir / "loop_a"));
}

// As a user who may not write the card, in a folder that user may write: the
// save fails as writing in place would, and the card is left as it was.
TEST_F(MemoryCardFile, ACardTheUserMayNotWriteIsNeverReplaced) {
    GTEST_FLAG_SET(death_test_style, "fast");  // a fork: same folder, same card
    MemoryCard card;
    open_or_create(card);
    const bool root = ::geteuid() == 0;
    // Replacing a file needs write permission on the folder, not on the file. With the folder open
    // to all, only the card's own permissions can stop the save.
    fs::permissions(dir, fs::perms::all);  // anyone may make files in the folder
    // For root the card is another user's file: 0644, owned by root. Otherwise
    // it is the user's own, made read-only.
    fs::permissions(card_path, root ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read
                                    : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string digest = sha1(card_path);
    const auto before = fs::status(card_path).permissions();
    // The child gives up its groups before its user id, as it could not change them afterwards.
    // Exit codes 10, 11 and 12 tell which stage failed, and 0 means both writes were refused. The
    // anchored pattern demands one message for each of the two writes and nothing else.
    EXPECT_EXIT(
        {
            // nobody, with no supplementary groups.
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                std::_Exit(10);
            MemoryCard as_user;
            if (as_user.open(card_path) != MemoryCard::loaded) std::_Exit(11);
            const bool failed = write_block(as_user, 2, 0, {0x77777777}).code == 0xFB &&
                                write_block(as_user, 3, 0, {0x77777777}).code == 0xFB;
            std::_Exit(failed ? 0 : 12);
        },
        ::testing::ExitedWithCode(0),
        "^memory card: cannot save " + card_path + ": Permission denied\n" + "memory card: cannot save " +
            card_path + ": Permission denied\n$");
    EXPECT_EQ(sha1(card_path), digest);
    EXPECT_EQ(fs::status(card_path).permissions(), before);
    struct stat st;
    ASSERT_EQ(::stat(card_path.c_str(), &st), 0);
    // A file put in place by the child under root would belong to the other user, so the owner is
    // checked as well as the content.
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(folder(), std::vector<fs::path>{"card.bin"});
}

}  // namespace
