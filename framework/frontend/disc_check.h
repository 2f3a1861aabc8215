// The launcher's check of a disc image: the boot file read from the image's
// ISO 9660 file system and its SHA-1 compared with the digest that the game
// configuration expects, since the translated program fits one release only.
#pragma once

#include <string>

namespace kelvara::frontend {

struct DiscCheck {
    enum Status {
        unchecked = 0,
        verified = 1,
        unverified = 2,
        mismatch = 3,
        no_boot_file = 4,
        unreadable = 5
    };

    int status = unchecked;
    std::string path;       // UTF-8
    std::string boot_file;  // upper case, as the listing gives it; empty when none was found
    std::string digest;     // 40 lower-case hex digits, or empty if the file couldn't be read
    std::string expected;   // empty when the configuration expects nothing
    std::string message;    // why the image cannot be used (no_boot_file, unreadable)

    // Verified or unverified: the image can be started.
    bool ok() const { return status == verified || status == unverified; }
};

// Blocks while it opens the image and hashes its boot file; it uses only its
// arguments and the file, so any thread may call it. The digests are
// compared exactly (an upper-case expectation never matches).
DiscCheck verify_disc(const std::wstring& path, const std::string& expected);

}  // namespace kelvara::frontend
