/*
 * Checks a disc image in stages: the path must be a regular file, the image must open, and its
 * boot file must be readable before it is hashed. The first stage that fails sets the status and
 * message and returns, leaving the later fields empty. Failures are reported through the returned
 * record, whose status decides ok().
 */
#include "framework/frontend/disc_check.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "engine/gdrom/iso9660.h"
#include "engine/gdrom/open_disc.h"
#include "engine/host/platform/sha1.h"
#include "engine/host/platform/utf8_path.h"
#include "framework/frontend/markup.h"

namespace kelvara::frontend {

DiscCheck verify_disc(const std::wstring& path, const std::string& expected) {
    DiscCheck check;
    check.path = zarn::host::platform::wide_to_utf8(path);
    check.expected = expected;
    const std::filesystem::path file = fs_path(path);

    std::error_code error;
    // The error_code overload keeps file system errors from throwing. A missing path, a folder and
    // a path that cannot be examined all end here with the same message.
    if (!std::filesystem::is_regular_file(file, error)) {
        check.status = DiscCheck::unreadable;
        check.message = "file not found";
        return check;
    }

    std::unique_ptr<zarn::gdrom::Disc> disc;
    std::string open_error;
    try {
        disc = zarn::gdrom::open_disc(file, open_error);
    } catch (const std::exception&) {
        // A malformed number in a sheet ends the reader with the library's
        // conversion error: a failed open with nothing to say.
        disc.reset();
        // Drops any partial text from the reader, so that the general message below is used.
        open_error.clear();
    }
    if (!disc) {
        check.status = DiscCheck::unreadable;
        check.message = open_error.empty() ? "not a disc image this build can read" : open_error;
        return check;
    }

    std::vector<uint8_t> bytes;
    std::string found;
    if (!zarn::gdrom::read_iso_file(*disc, "", bytes, &found)) {
        check.status = DiscCheck::no_boot_file;
        check.message = "no boot file in the image's filesystem";
        return check;
    }
    check.boot_file = found;
    check.digest = zarn::host::platform::sha1_hex(bytes.data(), bytes.size());
    // With no digest to compare against, the image is unverified, which ok() still accepts; a
    // mismatch is not accepted. The computed digest is kept in either case.
    if (expected.empty()) {
        check.status = DiscCheck::unverified;
    } else {
        check.status = check.digest == expected ? DiscCheck::verified : DiscCheck::mismatch;
    }
    return check;
}

}  // namespace kelvara::frontend
