// The crash filter in child processes: the crash line on standard error, the
// dump file in the bindings folder, and the end by the signal.
#include "driver/crash_filter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace fs = std::filesystem;
using zarn::test::read_text;

namespace {

// What run_child brings back: status is the raw word from waitpid, so the tests take it apart with
// WIFSIGNALED, WTERMSIG or WEXITSTATUS before they compare it.
struct Child {
    int status = 0;
    std::string err;
    pid_t pid = 0;  // also the id of its main thread
};

// '#' matches one or more lower-case hexadecimal digits, '*' any text.
bool matches(const char* text, const char* pattern) {
    // The match is anchored at both ends, so a test that does not care how the text goes on closes
    // its pattern with '*'.
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '*') {
        for (const char* t = text;; ++t) {
            if (matches(t, pattern + 1)) return true;
            if (*t == '\0') return false;
        }
    }
    if (*pattern == '#') {
        const char* t = text;
        // Tries the rest of the pattern after each digit instead of taking the longest run. With
        // "1f)" against "#)", the rest fails after '1' and matches after 'f'.
        while ((*t >= '0' && *t <= '9') || (*t >= 'a' && *t <= 'f')) {
            ++t;
            if (matches(t, pattern + 1)) return true;
        }
        return false;
    }
    // At the end of the text its null differs from the pattern's character, so && stops before
    // text + 1 leaves the string.
    return *text == *pattern && matches(text + 1, pattern + 1);
}
bool matches(const std::string& text, const std::string& pattern) {
    return matches(text.c_str(), pattern.c_str());
}

// Runs body in a forked child whose standard error is captured.
Child run_child(const std::function<void()>& body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // Both original ends are closed after the copy, which leaves descriptor 2 as the child's
        // write end; the pipe then ends when the child does.
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        body();
        // Leaves without running exit handlers or flushing stdio buffers copied from the test
        // process. A body that returns ends with status 0, which WIFSIGNALED rejects.
        _exit(0);
    }
    // The parent has to drop its own write end, or the read loop below would never see end of
    // file.
    close(fds[1]);
    Child child;
    child.pid = pid;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) child.err.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // Reaped after the pipe is drained: waiting first could hang on a child blocked by a full
    // pipe.
    waitpid(pid, &child.status, 0);
    return child;
}

// Plain machine stores and loads, which no compiler reasoning about null
// pointers can remove.
__attribute__((noinline)) void store_to(uintptr_t address) {
    asm volatile("movl $1, (%0)" : : "r"(address) : "memory");
}

__attribute__((noinline)) uint32_t load_from(uintptr_t address) {
    uint32_t value;
    asm volatile("movl (%1), %0" : "=r"(value) : "r"(address) : "memory");
    return value;
}

// A fault with the stack pointer inside an inaccessible mapping, as when a
// thread's stack runs into its guard page.
[[noreturn]] void store_with_stack_in(uintptr_t stack) {
    // Once the stack pointer is moved, nothing can be pushed on this stack, so a signal handler
    // needs an alternate one. The store to address 0 then raises the fault.
    asm volatile("movq %0, %%rsp\n\tmovl $1, 0" : : "r"(stack) : "memory");
    __builtin_unreachable();
}

std::vector<fs::path> dumps_in(const fs::path& folder) {
    std::vector<fs::path> found;
    // A missing folder counts as no dumps; directory_iterator would throw on it.
    if (!fs::is_directory(folder)) return found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("crash-") && name.ends_with(".dmp")) found.push_back(entry.path());
    }
    return found;
}

class CrashFilter : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process share the name, hence the removal first.
        root = fs::temp_directory_path() / ("crash-filter-test-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        dump_folder = root / "morvane" / "morvane";
        // A forked child still runs this executable, so this is the module path expected in its
        // crash lines.
        program = fs::read_symlink("/proc/self/exe").string();
    }
    void TearDown() override { fs::remove_all(root); }

    // A child that installs the filter with its preference folder under root.
    Child crash(const std::function<void()>& body) {
        return run_child([&] {
            // Set in the child, which leaves the environment of the test process alone, and before
            // the install, so that the filter works with root.
            setenv("XDG_DATA_HOME", root.c_str(), 1);
            install_crash_filter();
            body();
        });
    }

    fs::path root;
    fs::path dump_folder;
    std::string program;
};

TEST_F(CrashFilter, WriteToAddressZero) {
    const Child child = crash([] { store_to(0); });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);

    const std::vector<fs::path> dumps = dumps_in(dump_folder);
    ASSERT_EQ(dumps.size(), 1u) << child.err;
    const std::string thread = std::to_string(child.pid);
    // Without a leading '*' nothing may come before the crash line. Signal 11 is printed as
    // 0000000B, whose upper-case digit '#' would not match, so it is spelled out.
    EXPECT_TRUE(matches(child.err, "\ncrash: exception 0x0000000B at 0x# (" + program + " + 0x#) on thread " +
                                       thread + ", write of (nil)\ncrash: minidump written to " +
                                       dumps[0].string() + "\n"))
        << child.err;
    // The match starts at the space, so three characters further "0x" begins, which strtoull
    // accepts in base 16. An unknown module would be printed with offset 0.
    const size_t offset = child.err.find(" + 0x");
    ASSERT_NE(offset, std::string::npos);
    EXPECT_NE(std::strtoull(child.err.c_str() + offset + 3, nullptr, 16), 0u);

    const std::string dump = read_text(dumps[0]);
    EXPECT_TRUE(dump.starts_with("crash dump\nsignal 11\n")) << dump.substr(0, 200);
    EXPECT_NE(dump.find("\nthread " + thread + "\n"), std::string::npos);
    EXPECT_NE(dump.find("\naccessed 0x0000000000000000 write\n"), std::string::npos);
    EXPECT_NE(dump.find("\nrip 0x"), std::string::npos);
    EXPECT_NE(dump.find("\nmodules\n"), std::string::npos);
    EXPECT_NE(dump.find(program), std::string::npos);
    EXPECT_NE(dump.find("\nstack 0x"), std::string::npos);
}

TEST_F(CrashFilter, AStackPointerInAGuardPageStillGivesTheWholeDump) {
    const Child child = crash([] {
        const size_t size = 64 * 1024;
        void* guard = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (guard == MAP_FAILED) _exit(99);
        // The middle leaves 32 KiB of inaccessible memory on both sides, so accesses a little
        // above or below the pointer fault too.
        store_with_stack_in(reinterpret_cast<uintptr_t>(guard) + size / 2);
    });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    const std::vector<fs::path> dumps = dumps_in(dump_folder);
    ASSERT_EQ(dumps.size(), 1u) << child.err;
    EXPECT_TRUE(child.err.ends_with("crash: minidump written to " + dumps[0].string() + "\n")) << child.err;
    const std::string dump = read_text(dumps[0]);
    EXPECT_NE(dump.find("\nmodules\n"), std::string::npos);
    // The memory at the stack pointer cannot be read, so the stack section is missing, while the
    // modules and the closing line on standard error must still come.
    EXPECT_EQ(dump.find("\nstack 0x"), std::string::npos);
}

TEST_F(CrashFilter, ReadNamesTheAddressAndOtherSignalsHaveNoAccessPart) {
    Child child = crash([] { load_from(0x10); });
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    EXPECT_TRUE(matches(child.err, "*) on thread " + std::to_string(child.pid) + ", read of 0x10\n*"))
        << child.err;

    // Removes the dump of the first child, so that the count at the end covers the abort alone.
    fs::remove_all(dump_folder);
    child = crash([] { std::abort(); });
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
    // SIGABRT is 6. The line break follows the thread id directly, which rules out an access part;
    // the module is left open because abort raises the signal from library code.
    EXPECT_TRUE(matches(child.err, "\ncrash: exception 0x00000006 at 0x# (* + 0x#) on thread " +
                                       std::to_string(child.pid) + "\ncrash: minidump written to *"))
        << child.err;
    EXPECT_EQ(dumps_in(dump_folder).size(), 1u);
}

TEST_F(CrashFilter, ACrashOnAnotherThreadNamesThatThread) {
    // The join does not return: the signal ends the whole process, not just the thread.
    const Child child = crash([] { std::thread([] { load_from(0x20); }).join(); });
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    EXPECT_TRUE(matches(child.err, "\ncrash: exception 0x0000000B at 0x# (" + program +
                                       " + 0x#) on thread *, read of 0x20\n*"))
        << child.err;
    // On Linux the main thread's id equals the process id, so finding it here would mean the wrong
    // thread was named.
    EXPECT_FALSE(matches(child.err, "* on thread " + std::to_string(child.pid) + ",*")) << child.err;
    EXPECT_EQ(dumps_in(dump_folder).size(), 1u);
}

TEST_F(CrashFilter, OnlyTheFirstCrashIsReported) {
    const Child child = crash([] {
        zarn::host::platform::CrashRecord record;
        record.code = 0x1234;
        const int first = crash_filter(record);
        const int second = crash_filter(record);
        // Packs both results into one exit status: 10 means the first call returned 1 and the
        // second 0, while 11 would mean that both reported.
        _exit(first * 10 + second);
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 10);
    EXPECT_TRUE(matches(child.err, "\ncrash: exception 0x00001234 at (nil) (? + 0x0) on thread " +
                                       std::to_string(child.pid) + "\ncrash: minidump written to *.dmp\n"))
        << child.err;
    EXPECT_EQ(dumps_in(dump_folder).size(), 1u);
}

TEST_F(CrashFilter, WithoutAPreferenceFolderTheDumpGoesToTheWorkingFolder) {
    const fs::path work = root / "work";
    fs::create_directories(work);
    // Uses run_child directly, because crash() would point XDG_DATA_HOME at root again.
    const Child child = run_child([&] {
        // A folder that cannot be created: the host gives no preference folder.
        setenv("XDG_DATA_HOME", "/proc/no-such-folder", 1);
        if (chdir(work.c_str()) != 0) _exit(99);
        install_crash_filter();
        store_to(0);
    });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
    const std::vector<fs::path> dumps = dumps_in(work);
    ASSERT_EQ(dumps.size(), 1u) << child.err;
    // The bare file name is expected, since the path is relative to the working folder.
    EXPECT_TRUE(child.err.ends_with("crash: minidump written to " + dumps[0].filename().string() + "\n"))
        << child.err;
}

TEST_F(CrashFilter, AFolderThatCannotBeWrittenGivesTheLineAlone) {
    const Child child = run_child([&] {
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        install_crash_filter();
        // Removed after the install and before the fault, so the folder is gone just when the dump
        // is to be opened.
        fs::remove_all(dump_folder);
        store_to(0);
    });
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_NE(child.err.find("crash: exception 0x0000000B"), std::string::npos);
    EXPECT_EQ(child.err.find("minidump"), std::string::npos) << child.err;
}

}  // namespace
