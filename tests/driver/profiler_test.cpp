/*
 * Runs a busy call chain of known shape under the sampling profiler, then checks the profile file,
 * the printed messages and the limits on interval and stack depth. A profile goes from
 * start_profiler through run_for to stop_profiler, which writes the file; parse_profile reads it
 * back, and resolve_frames turns its module offsets into function names with addr2line. Further
 * tests drive StackSampler directly and compare the host-time table with exact text. Standard
 * output is captured around the profiler calls, so each capture has to be ended before the next
 * begins.
 */
#include "driver/profiler.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/host/platform/stack_sampler.h"
#include "support/shell.h"

// Busy host code standing in for a guest run: a fixed chain of calls that the
// profiler should find, frame by frame.
namespace profiler_busy {

// The volatile store at the end of run_for makes the computed value observable, so the compiler
// cannot drop the whole chain as dead code.
volatile uint64_t sink;

// The innermost function, where most samples should land. Each round depends on the one before, so
// the loop is real work, and noinline gives it a frame of its own.
__attribute__((noinline)) uint64_t mix(uint64_t x) {
    for (int i = 0; i < 4000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        x ^= x >> 29;
    }
    return x;
}

// The empty asm keeps each call out of tail position, so every function keeps
// its own frame.
__attribute__((noinline)) uint64_t churn(uint64_t x) {
    uint64_t r = mix(x);
    asm volatile("" : "+r"(r));
    return r + 1;
}

// Recurses depth + 1 times in all before it calls churn: a depth of 2 puts three nest frames on
// the stack, for depths 2, 1 and 0.
__attribute__((noinline)) uint64_t nest(int depth, uint64_t x) {
    uint64_t r = depth == 0 ? churn(x) : nest(depth - 1, x + 1);
    asm volatile("" : "+r"(r));
    return r ^ static_cast<uint64_t>(depth);
}

// Counts only time the calling thread spends on a CPU, in nanoseconds: 2 s and 5 ns give
// 2000000005. Time spent waiting for a processor does not count.
uint64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// Runs for the given CPU time of this thread, so that a loaded machine still
// gives the sampler as many chances.
__attribute__((noinline)) void run_for(std::chrono::milliseconds duration, int depth) {
    // The deadline is on the same per-thread clock: 300 ms adds 300000000 ns to the time already
    // used.
    const uint64_t end = thread_cpu_ns() + static_cast<uint64_t>(duration.count()) * 1'000'000u;
    uint64_t x = 1;
    // The clock is a system call: read it rarely, so samples land in the chain.
    while (thread_cpu_ns() < end) {
        // Feeding each result into the next call keeps the calls from being merged or moved out of
        // the loop. The deadline can be overrun by up to one batch.
        for (int i = 0; i < 256; ++i) x = nest(depth, x);
    }
    sink = x;
}

}  // namespace profiler_busy

namespace {

// The process id keeps test processes that run side by side apart. Within one process the same
// name gives the same path, so the tests remove their files after use.
std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "profiler_" + std::to_string(getpid()) + "_" + name + ".txt";
}

std::string executable_path() {
    char path[4096];
    // readlink does not terminate what it writes, so the string is built from the returned length.
    // A failure gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<size_t>(length));
}

// One parsed file: the four numbers of the header line, then one entry for each distinct stack.
struct Profile {
    uint64_t samples = 0;
    double seconds = 0;
    uint32_t interval_us = 0;
    uint64_t failed = 0;
    std::vector<std::pair<uint64_t, std::vector<std::string>>> stacks;  // count, frames innermost first
};

// "module+offset": lower-case hexadecimal without leading zeros.
bool well_formed_frame(const std::string& frame) {
    // The last plus is the separator, because a module name may hold some itself:
    // "libstdc++.so.6+1a2b" splits into "libstdc++.so.6" and "1a2b".
    const size_t plus = frame.rfind('+');
    if (plus == std::string::npos || plus == 0 || plus + 1 == frame.size()) return false;
    const std::string offset = frame.substr(plus + 1);
    // A single "0" is a valid offset; "0f" is not.
    if (offset.size() > 1 && offset[0] == '0') return false;
    return offset.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Parses a profile file, failing the test on a line out of format.
Profile parse_profile(const std::string& text) {
    Profile profile;
    std::istringstream in(text);
    std::string line;
    EXPECT_TRUE(std::getline(in, line));
    unsigned long long samples = 0;
    unsigned long long failed = 0;
    int end = 0;
    // %n stores the number of characters read so far and does not count as a field. It is reached
    // only if the text before it matched, so four fields and an end equal to the line's length
    // mean that nothing is missing and nothing trails.
    const int fields = std::sscanf(
        line.c_str(), "# kelvara host profile: %llu samples over %lf s, interval %u us, %llu failed%n",
        &samples, &profile.seconds, &profile.interval_us, &failed, &end);
    EXPECT_TRUE(fields == 4 && static_cast<size_t>(end) == line.size()) << line;
    // The first point in the line belongs to the seconds. In "0.31 s" the unit has to begin three
    // characters after it, which fixes the number of decimals at two.
    const size_t point = line.find('.');
    EXPECT_TRUE(point != std::string::npos && line.compare(point + 3, 2, " s") == 0)
        << "two decimals: " << line;
    profile.samples = samples;
    profile.failed = failed;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        EXPECT_NE(space, std::string::npos) << line;
        // EXPECT_NE records the failure but does not stop, so a line without a separator must be
        // skipped here before it is split.
        if (space == std::string::npos) continue;
        std::vector<std::string> frames;
        std::stringstream parts(line.substr(space + 1));
        std::string part;
        while (std::getline(parts, part, ';')) {
            EXPECT_TRUE(well_formed_frame(part)) << part;
            frames.push_back(part);
        }
        profile.stacks.emplace_back(std::stoull(line.substr(0, space)), frames);
    }
    return profile;
}

// Runs the busy chain at the given depth under the profiler and returns the
// file's profile and what the profiler printed.
Profile profile_busy_run(const std::string& name, int depth, std::string* printed) {
    const std::string path = temp_path(name);
    // The capture has to start before the profiler does, because start_profiler already prints a
    // line that the tests look for.
    testing::internal::CaptureStdout();
    start_profiler(path, 200);
    // 300 ms at one tick per 200 us allows about 1500 samples; the tests ask for only 20, which
    // leaves room for a slow machine.
    profiler_busy::run_for(std::chrono::milliseconds(300), depth);
    stop_profiler();
    *printed = testing::internal::GetCapturedStdout();
    // Only after the stop is there a finished file to read.
    Profile profile = parse_profile(zarn::test::read_text(path));
    std::remove(path.c_str());
    return profile;
}

// The function names that addr2line gives for the executable's frames, keyed by
// frame text.
std::map<std::string, std::string> resolve_frames(const Profile& profile) {
    const std::string exe = executable_path();
    // Frames carry the module's file name without its folder, so the executable's path is cut down
    // to match.
    const std::string module = exe.substr(exe.find_last_of('/') + 1);
    std::vector<std::string> frames;
    std::set<std::string> seen;
    for (const auto& [count, stack] : profile.stacks) {
        for (const std::string& frame : stack) {
            // Frames of other modules are left out, since their offsets mean nothing in this
            // executable. The set drops repeats while the vector keeps the order, which later
            // pairs each address with its answer.
            if (frame.compare(0, module.size() + 1, module + "+") == 0 && seen.insert(frame).second) {
                frames.push_back(frame);
            }
        }
    }
    const std::string list = temp_path("addresses");
    std::string addresses;
    for (const std::string& frame : frames) addresses += "0x" + frame.substr(module.size() + 1) + "\n";
    zarn::test::write_file(list, addresses);
    // -a heads each address's lines, -i lists its inlined callers down to the
    // function that holds it, whose name comes last.
    std::map<std::string, std::string> names;
    const std::string command = "addr2line -a -i -C -f -e '" + exe + "' < '" + list + "'";
    int status = 0;
    std::istringstream output(zarn::test::run(command, &status));
    std::vector<std::vector<std::string>> groups;
    std::string line;
    // An address line opens a group, and the lines after it belong to that address until the next
    // one. Inlining makes the groups differ in length, so they cannot be split by a fixed count.
    while (std::getline(output, line)) {
        if (line.rfind("0x", 0) == 0) {
            groups.emplace_back();
        } else if (!groups.empty()) {
            groups.back().push_back(line);
        }
    }
    EXPECT_EQ(groups.size(), frames.size());
    // Bounded by both sizes, because a mismatch reported just above does not stop the function.
    for (size_t i = 0; i < groups.size() && i < frames.size(); ++i) {
        const auto& lines = groups[i];
        // Each level is a name line followed by a source line, so the last name stands second from
        // the end: in a group of four lines it is lines[2].
        if (lines.size() >= 2) names[frames[i]] = lines[lines.size() - 2];
    }
    EXPECT_EQ(status, 0) << command;
    std::remove(list.c_str());
    EXPECT_EQ(names.size(), frames.size());
    return names;
}

// Frames from other modules are not in the map and simply do not match. The name is searched for
// as a substring because demangled names carry a parameter list.
bool named(const std::map<std::string, std::string>& names, const std::string& frame,
           const std::string& function) {
    auto found = names.find(frame);
    return found != names.end() && found->second.find(function) != std::string::npos;
}

// The rules that hold for each written profile: no stack is empty, too deep or listed twice, and
// the counts add up to the header's number of samples.
void expect_consistent(const Profile& profile) {
    uint64_t total = 0;
    std::set<std::vector<std::string>> distinct;
    for (const auto& [count, stack] : profile.stacks) {
        EXPECT_GE(count, 1u);
        EXPECT_GE(stack.size(), 1u);
        EXPECT_LE(stack.size(), zarn::host::platform::MAX_STACK_FRAMES);
        EXPECT_TRUE(distinct.insert(stack).second) << "a stack listed twice";
        total += count;
    }
    EXPECT_EQ(total, profile.samples);
}

TEST(Profiler, BusyRunNamesTheCallChain) {
    std::string printed;
    const Profile profile = profile_busy_run("busy", 2, &printed);
    ASSERT_GE(profile.samples, 20u) << profile.failed << " failed, " << profile.seconds << " s";
    EXPECT_EQ(profile.interval_us, 200u);
    expect_consistent(profile);
    EXPECT_NE(printed.find("profile: sampling the game thread every 200 us into "), std::string::npos)
        << printed;
    // The summary line is matched in two halves around the rate, whose value the test does not
    // predict.
    std::ostringstream summary;
    summary << "profile: " << profile.samples << " samples (";
    EXPECT_NE(printed.find(summary.str()), std::string::npos) << printed;
    summary.str("");
    summary << " per second, " << profile.failed << " failed) written to ";
    EXPECT_NE(printed.find(summary.str()), std::string::npos) << printed;

    const auto names = resolve_frames(profile);
    uint64_t in_mix = 0;
    bool whole_chain = false;
    bool repeated = false;
    for (const auto& [count, stack] : profile.stacks) {
        repeated = repeated || count >= 2;
        // Frame 0 is where the thread was interrupted, so this adds up the samples taken inside
        // mix itself.
        if (named(names, stack[0], "profiler_busy::mix")) in_mix += count;
        // The interrupted instruction, then every caller up to the test body.
        static const char* const chain[] = {
            "profiler_busy::mix",  "profiler_busy::churn",   "profiler_busy::nest", "profiler_busy::nest",
            "profiler_busy::nest", "profiler_busy::run_for", "profile_busy_run"};
        // The chain takes indexes 0 to 6 and the test body is looked up at index 7, so a stack
        // needs at least eight frames.
        if (stack.size() <= std::size(chain)) continue;
        bool matches = true;
        for (size_t i = 0; i < std::size(chain); ++i) matches = matches && named(names, stack[i], chain[i]);
        if (matches && named(names, stack[std::size(chain)], "TestBody")) {
            whole_chain = true;
        }
    }
    // The busy run spends nearly all its time in mix.
    EXPECT_GT(in_mix * 2, profile.samples);
    // One complete stack is enough, as a sample may also land between calls or in the clock read.
    EXPECT_TRUE(whole_chain);
    EXPECT_TRUE(repeated) << "identical stacks were not counted together";
}

TEST(Profiler, DeepStackIsCutToItsInnermost64Frames) {
    std::string printed;
    // A depth of 100 gives 101 nest frames below mix and churn, well beyond the limit.
    const Profile profile = profile_busy_run("deep", 100, &printed);
    ASSERT_GE(profile.samples, 20u);
    expect_consistent(profile);
    const auto names = resolve_frames(profile);
    bool cut = false;
    for (const auto& [count, stack] : profile.stacks) {
        if (stack.size() != zarn::host::platform::MAX_STACK_FRAMES) continue;
        bool matches =
            named(names, stack[0], "profiler_busy::mix") && named(names, stack[1], "profiler_busy::churn");
        // The outer end is what gets cut: after mix and churn the rest must be nest, 62 frames for
        // a limit of 64, with run_for no longer in view.
        for (size_t i = 2; i < stack.size(); ++i)
            matches = matches && named(names, stack[i], "profiler_busy::nest");
        cut = cut || matches;
    }
    EXPECT_TRUE(cut);
}

TEST(Profiler, StopBeforeTheFirstTickWritesNoStacks) {
    const std::string path = temp_path("empty");
    testing::internal::CaptureStdout();
    // The interval is 5 s, so the stop that follows at once is expected to come before the first
    // tick.
    start_profiler(path, 5'000'000);
    stop_profiler();
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string text = zarn::test::read_text(path);
    std::remove(path.c_str());
    // Skips the line printed at the start and compares the rest exactly. With no samples the rate
    // must still print as a plain 0.
    EXPECT_EQ(printed.substr(printed.find('\n') + 1),
              "profile: 0 samples (0 per second, 0 failed) written to " + path + "\n");
    const Profile profile = parse_profile(text);
    EXPECT_EQ(profile.samples, 0u);
    EXPECT_EQ(profile.failed, 0u);
    EXPECT_EQ(profile.interval_us, 5'000'000u);
    EXPECT_TRUE(profile.stacks.empty()) << text;
}

// 100 staying 100 and 101 staying 101 show a lower bound, not rounding to a step.
TEST(Profiler, IntervalBelow100IsRaisedTo100) {
    static const struct {
        uint32_t asked;
        uint32_t used;
    } cases[] = {{0, 100}, {50, 100}, {99, 100}, {100, 100}, {101, 101}};
    for (const auto& c : cases) {
        const std::string path = temp_path("interval");
        testing::internal::CaptureStdout();
        start_profiler(path, c.asked);
        stop_profiler();
        const std::string printed = testing::internal::GetCapturedStdout();
        const Profile profile = parse_profile(zarn::test::read_text(path));
        std::remove(path.c_str());
        // The raised interval must appear in the message as well as in the file's header, not the
        // one asked for.
        EXPECT_EQ(
            printed.substr(0, printed.find('\n') + 1),
            "profile: sampling the game thread every " + std::to_string(c.used) + " us into " + path + "\n");
        EXPECT_EQ(profile.interval_us, c.used) << c.asked;
    }
}

TEST(Profiler, StartsAndStopsOnceEach) {
    const std::string first = temp_path("first");
    const std::string second = temp_path("second");
    testing::internal::CaptureStdout();
    stop_profiler();  // none runs: nothing
    start_profiler(first, 5'000'000);
    start_profiler(second, 100);  // one runs: ignored
    stop_profiler();
    // Removing the file between the two stops makes a second write visible: the file would be back
    // when access looks for it below.
    std::remove(first.c_str());
    stop_profiler();  // the file is written once
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "profile: sampling the game thread every 5000000 us into " + first +
                           "\nprofile: 0 samples (0 per second, 0 failed) written to " + first + "\n");
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    EXPECT_NE(access(second.c_str(), F_OK), 0);

    // A profiler can start again after a stop.
    testing::internal::CaptureStdout();
    start_profiler(second, 5'000'000);
    stop_profiler();
    // The text is not needed, but the capture must be ended, as googletest allows only one for a
    // stream at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(access(second.c_str(), F_OK), 0);
    std::remove(second.c_str());
}

TEST(Profiler, UnwritablePathLosesTheSamples) {
    // The folder is not created anywhere in the test, so the file cannot be opened.
    const std::string path = temp_path("missing") + "/folder/profile.txt";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    start_profiler(path, 5'000'000);
    stop_profiler();
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(errors, "profile: cannot write " + path + " (0 samples lost)\n");
    // The success message must not appear next to the error.
    EXPECT_EQ(printed.find("written"), std::string::npos) << printed;
}

TEST(StackSampler, SamplesOnlyALiveAttachedThread) {
    using zarn::host::platform::StackSampler;
    uintptr_t frames[zarn::host::platform::MAX_STACK_FRAMES];
    StackSampler sampler;
    EXPECT_EQ(sampler.sample(frames, std::size(frames)), 0u);  // not attached

    std::thread ended([&sampler] { EXPECT_TRUE(sampler.attach_current_thread()); });
    // After the join the attached thread is certain to be gone, while the sampler still counts as
    // attached. Sampling it must give 0 frames.
    ended.join();
    EXPECT_EQ(sampler.sample(frames, std::size(frames)), 0u);

    StackSampler other;
    EXPECT_FALSE(other.attach_current_thread()) << "two samplers attached at once";
    // Frees the single attachment, held until now for a thread that has ended. Without this the
    // second attach below would fail like the first.
    sampler.detach();
    EXPECT_TRUE(other.attach_current_thread());
    // Sampled from another thread while this one is busy: never more frames
    // than asked for, and the busy chain is deeper than that.
    size_t most = 0;
    std::thread sampling([&] {
        for (int i = 0; i < 20; ++i) {
            // The buffer is larger than the 3 frames asked for, so the limit tested is the
            // argument and not the array's size.
            const size_t count = other.sample(frames, 3);
            EXPECT_LE(count, 3u);
            most = std::max(most, count);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    profiler_busy::run_for(std::chrono::milliseconds(100), 3);
    // most is written only by the sampling thread, and the join makes it safe to read here.
    sampling.join();
    EXPECT_EQ(most, 3u);
    // Releases the attachment, so that a later sampler in this process can attach.
    other.detach();
}

TEST(HostProfileTable, RowsByTimeThenTheRest) {
    zarn::sched::Scheduler scheduler;
    scheduler.add("spg-line", [](uint64_t, uint64_t) {});
    scheduler.add("tmu0", [](uint64_t, uint64_t) {});
    scheduler.add("idle", [](uint64_t, uint64_t) {});
    scheduler.add("maple", [](uint64_t, uint64_t) {});
    // Events are numbered in the order they were added, so index 0 is spg-line, 1 is tmu0 and 3 is
    // maple. Index 2, idle, is left without time or runs and must get no row.
    scheduler.events[0].host_ns = 250'000'000;
    scheduler.events[0].runs = 1000;
    scheduler.events[1].host_ns = 500'000'000;
    scheduler.events[1].runs = 20;
    scheduler.events[3].host_ns = 250'000'000;  // ties keep the events' order
    scheduler.events[3].runs = 3;

    testing::internal::CaptureStdout();
    // Shares are of the elapsed time: tmu0 has 0.5 s of 2.0 s, or 25%. The last row is what
    // remains, 2.0 - 0.5 - 0.25 - 0.25 - 0.1 = 0.9 s, or 45%. In the third call the events fill
    // the whole second, and that row still prints, with 0.
    print_host_profile(scheduler, 2.0, 100'000'000, 60);
    print_host_profile(scheduler, 0.0, 100'000'000, 60);  // no elapsed time: nothing
    print_host_profile(scheduler, 1.0, 0, 0);             // no render row without a render
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "host profile (2.00 s):\n"
              "    25.0%     0.500 s          20 calls  tmu0\n"
              "    12.5%     0.250 s        1000 calls  spg-line\n"
              "    12.5%     0.250 s           3 calls  maple\n"
              "     5.0%     0.100 s          60 calls  pvr render (TA list -> GPU)\n"
              "    45.0%     0.900 s                    guest code, interrupts, HLE (the rest)\n"
              "host profile (1.00 s):\n"
              "    50.0%     0.500 s          20 calls  tmu0\n"
              "    25.0%     0.250 s        1000 calls  spg-line\n"
              "    25.0%     0.250 s           3 calls  maple\n"
              "     0.0%     0.000 s                    guest code, interrupts, HLE (the rest)\n");
}

}  // namespace
