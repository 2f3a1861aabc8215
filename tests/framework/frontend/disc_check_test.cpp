// The disc check over images made here by genisoimage: a GDI holding a small
// ISO whose first sector names the boot file, hashed and compared with
// sha1sum's digest of the same file; then every way an image is refused.
#include "framework/frontend/disc_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/frontend/markup.h"
#include "support/files.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using kelvara::frontend::DiscCheck;
using kelvara::frontend::verify_disc;
using zarn::test::quote;
using zarn::test::run;
using zarn::test::TempDir;

// verify_disc takes a wide path, while the result's path is compared as the narrow string.
std::wstring wide(const fs::path& p) {
    return kelvara::frontend::utf8_to_wide(p.string());
}

// A one-track GDI: the system area names 1ST_READ.BIN, which the tree holds.
struct DiscImage {
    // The boot file in the tree has a fixed name whatever boot_name says, so passing another name
    // gives an image whose first sector points to a file it does not hold.
    explicit DiscImage(const TempDir& dir, const std::string& boot_name = "1ST_READ.BIN") {
        // An ISO 9660 image starts with 16 sectors of 2048 bytes kept for the system;
        // genisoimage's -G option fills them from this file.
        std::vector<uint8_t> system_area(16 * 2048, 0);
        std::string name = boot_name;
        // The name field is 16 bytes wide and padded with spaces, so the reader has to trim it:
        // the tests expect the bare name back.
        name.resize(16, ' ');
        std::copy(name.begin(), name.end(), system_area.begin() + 0x60);
        zarn::test::write_file(dir / "ip.bin", system_area);
        fs::create_directories(dir / "tree");
        // 3000 bytes fill one sector of 2048 and 952 bytes of the next, so a digest taken over
        // whole sectors would include padding and differ from sha1sum's.
        std::vector<uint8_t> boot(3000);
        for (size_t i = 0; i < boot.size(); ++i) boot[i] = uint8_t(i * 7 + 3);
        zarn::test::write_file(dir / "tree" / "1ST_READ.BIN", boot);
        const std::string d = quote(dir.path().string());
        // The names in the command are relative, hence the cd; the sheet below also names the
        // track without a folder, so both files must stay together.
        run("cd " + d + " && genisoimage -quiet -G ip.bin -V KRELL -l -o track01.iso tree 2>&1");
        gdi = dir / "disc.gdi";
        // The first line is the number of tracks. The second gives the track's number, start
        // sector 0, type 4 for data, sector size 2048, file name and offset 0.
        const std::string sheet = "1\n1 0 4 2048 track01.iso 0\n";
        zarn::test::write_file(gdi, std::vector<uint8_t>(sheet.begin(), sheet.end()));
        // sha1sum prints 40 hex digits followed by the file name, which the substr cuts off.
        digest = run("sha1sum " + quote((dir / "tree" / "1ST_READ.BIN").string())).substr(0, 40);
    }
    fs::path gdi;
    std::string digest;  // of the boot file, by sha1sum
};

TEST(DiscCheck, ABootFileIsHashedAndComparedExactly) {
    TempDir dir{"kelvara-disc"};
    const DiscImage image(dir);
    std::string upper = image.digest;
    // toupper is undefined for a negative char, hence the cast to unsigned char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string other = image.digest;
    // One digit is changed to a different one whatever it was, so the digest keeps its form and
    // length but cannot match.
    other[0] = other[0] == '0' ? '1' : '0';

    struct Case {
        const char* name;
        std::string expected;
        int status;
    };
    const std::vector<Case> cases = {
        {"the expected digest", image.digest, DiscCheck::verified},
        {"nothing expected", "", DiscCheck::unverified},
        {"a wrong digest", other, DiscCheck::mismatch},
        {"the digest in upper case", upper, DiscCheck::mismatch},
    };
    for (const Case& c : cases) {
        const DiscCheck check = verify_disc(wide(image.gdi), c.expected);
        EXPECT_EQ(check.status, c.status) << c.name;
        // An image counts as ok without an expected digest too, since there is then nothing to
        // contradict; a mismatch does not. Even on a mismatch the path, boot file and digest are
        // filled in and the message stays empty.
        EXPECT_EQ(check.ok(), c.status == DiscCheck::verified || c.status == DiscCheck::unverified) << c.name;
        EXPECT_EQ(check.path, image.gdi.string()) << c.name;
        EXPECT_EQ(check.boot_file, "1ST_READ.BIN") << c.name;
        EXPECT_EQ(check.digest, image.digest) << c.name;
        EXPECT_EQ(check.expected, c.expected) << c.name;
        EXPECT_EQ(check.message, "") << c.name;
    }
}

TEST(DiscCheck, RefusedImagesSayWhy) {
    TempDir dir{"kelvara-disc"};
    const DiscImage image(dir);
    // A second folder is needed because DiscImage writes fixed file names, and a second image in
    // the first folder would overwrite the first.
    TempDir other_dir{"kelvara-disc"};
    const DiscImage no_boot(other_dir, "MISSING.BIN");
    zarn::test::write_file(dir / "notes.txt", std::vector<uint8_t>{'h', 'i'});
    // The track's start sector is a letter, so the line is not taken as a track and the sheet ends
    // up with none.
    const std::string bad_sheet = "1\n1 x 4 2048 track01.iso 0\n";
    zarn::test::write_file(dir / "bad.gdi", std::vector<uint8_t>(bad_sheet.begin(), bad_sheet.end()));
    // A folder and a dangling link with the right extension: both must be reported as not found,
    // the same as a name that does not exist.
    fs::create_directory(dir / "folder.gdi");
    fs::create_symlink(dir / "gone.gdi", dir / "dangling.gdi");

    struct Case {
        fs::path path;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir / "absent.gdi", DiscCheck::unreadable, "file not found"},
        {dir / "folder.gdi", DiscCheck::unreadable, "file not found"},
        {dir / "dangling.gdi", DiscCheck::unreadable, "file not found"},
        {dir / "notes.txt", DiscCheck::unreadable, "unsupported disc image type: .txt"},
        {dir / "bad.gdi", DiscCheck::unreadable, "GDI lists no tracks"},
        {no_boot.gdi, DiscCheck::no_boot_file, "no boot file in the image's filesystem"},
    };
    for (const Case& c : cases) {
        // The expected digest is a real one, so a refusal cannot come from the comparison. It is
        // handed back in the result while the digest stays empty, as no boot file was hashed.
        const DiscCheck check = verify_disc(wide(c.path), image.digest);
        EXPECT_EQ(check.status, c.status) << c.path;
        EXPECT_FALSE(check.ok()) << c.path;
        EXPECT_EQ(check.message, c.message) << c.path;
        EXPECT_EQ(check.digest, "") << c.path;
        EXPECT_EQ(check.expected, image.digest) << c.path;
    }
}

}  // namespace
