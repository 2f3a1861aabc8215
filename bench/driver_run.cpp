// Whole headless runs by the executables, under --interpret and by default:
// guest seconds per host second (1.0 is real time). The test title runs with
// a press script, as the README's first command does (its jingle at boot, B's
// tone later); the driver test program idles between vblanks. The test title
// also runs in a window at scales 1 and 4, unthrottled and presenting without
// waiting for the display, its sound played through SDL's dummy device
// (unless SDL_AUDIO_DRIVER names another), beside the same run headless:
// guest seconds and frames per host second. And it runs in a window
// paced at the guest's rate, with sound: how closely the run keeps the
// guest's time and whether it sleeps. Needs the krellmark-test-title and
// krellmark-drivertest targets built (the default build builds them), and a
// display for the window's runs: under Xvfb,
// tests/support/with_xvfb.sh build/release/bench/bench_driver_run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Program {
    std::string executable;
    std::string config;
    std::vector<std::string> extra;
};

const Program TEST_TITLE = {ZARN_BINARY_DIR "/driver/krellmark-test-title",
                            ZARN_BINARY_DIR "/test-title/test-title.toml",
                            {"--press", "a@300,right@600,left@900,b@1000,b@1008,start@1200,a@2400"}};
const Program DRIVER_TEST = {
    ZARN_BINARY_DIR "/driver/krellmark-drivertest", ZARN_BINARY_DIR "/drivertest/disc/drivertest.toml", {}};

struct GuestTime {
    double seconds = -1;  // -1: the run gave no report
    unsigned long long frames = 0;
};

// What a run of a program printed, how long it took and how much processor
// time it used.
struct ChildRun {
    bool ran = false;
    std::string out;
    double wall_seconds = 0;
    double cpu_seconds = 0;  // user and system
};

ChildRun spawn_program(const Program& program, const std::vector<std::string>& extra, const char* frames) {
    std::vector<std::string> args = {program.executable, "--config", program.config, "--max-frames", frames};
    args.insert(args.end(), program.extra.begin(), program.extra.end());
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    char out_path[] = "/tmp/bench_driver_run_XXXXXX";
    const int fd = mkstemp(out_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    pid_t pid = 0;
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
        };
        run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        run.ran = true;
        std::FILE* f = std::fopen(out_path, "r");
        char line[4096];
        while (f && std::fgets(line, sizeof line, f)) run.out += line;
        if (f) std::fclose(f);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    unlink(out_path);
    return run;
}

// Where a line that starts with `start` begins in the output, or null.
const char* line_of(const std::string& out, const char* start) {
    const std::string at_line_start = std::string("\n") + start;
    const size_t at = out.compare(0, std::strlen(start), start) == 0 ? 0 : out.find(at_line_start);
    return at == std::string::npos ? nullptr : out.c_str() + at + (at == 0 ? 0 : 1);
}

GuestTime guest_time(const std::string& out) {
    GuestTime guest;
    unsigned long long cycles = 0;
    const char* line = line_of(out, "guest: ");
    if (!line || std::sscanf(line, "guest: %lf s (%llu cycles), %llu frames", &guest.seconds, &cycles,
                             &guest.frames) != 3)
        guest.seconds = -1;
    return guest;
}

// Runs the program with the extra arguments and returns the guest time its
// report gives.
GuestTime run_program(const Program& program, const std::vector<std::string>& extra, const char* frames) {
    const ChildRun run = spawn_program(program, extra, frames);
    return run.ran ? guest_time(run.out) : GuestTime{};
}

void program_run(benchmark::State& state, const Program& program, const std::vector<std::string>& extra,
                 const char* frames = "3600") {  // one guest minute
    double guest_seconds = 0, host_seconds = 0;
    unsigned long long guest_frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const GuestTime guest = run_program(program, extra, frames);
        host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (guest.seconds < 0) {
            state.SkipWithError(("cannot run " + program.executable).c_str());
            return;
        }
        guest_seconds += guest.seconds;
        guest_frames += guest.frames;
    }
    state.counters["guest_s_per_host_s"] = guest_seconds / host_seconds;
    state.counters["guest_frames_per_host_s"] = static_cast<double>(guest_frames) / host_seconds;
}

void BM_TestTitleInterpreted(benchmark::State& state) {
    program_run(state, TEST_TITLE, {"--interpret"});
}
void BM_TestTitleDefault(benchmark::State& state) {
    program_run(state, TEST_TITLE, {});
}
void BM_DriverTestInterpreted(benchmark::State& state) {
    program_run(state, DRIVER_TEST, {"--interpret"});
}
void BM_DriverTestTranslatedEntry(benchmark::State& state) {
    program_run(state, DRIVER_TEST, {});
}
// 1200 guest frames drawn and presented at the scale given, with sound, and
// headless.
void BM_TestTitleWindow(benchmark::State& state) {
    setenv("SDL_AUDIO_DRIVER", "dummy", 0);
    const std::string scale = std::to_string(state.range(0));
    program_run(state, TEST_TITLE,
                {"--window", "--unthrottled", "--present-mode", "immediate", "--scale", scale}, "1200");
}
void BM_TestTitleHeadlessFrames(benchmark::State& state) {
    program_run(state, TEST_TITLE, {}, "1200");
}
// 600 guest frames in a window, paced to the guest's clock, with sound (SDL's
// dummy device unless SDL_AUDIO_DRIVER says otherwise): the whole run's wall
// time and the paced frames' span against the guest's time (percent off),
// the frame period's spread, how late the deadline sleeps woke, and the
// share of the wall time the process spent on a processor (well below 1 when
// it sleeps rather than spins; the emulation itself takes part of it).
void BM_TestTitlePaced(benchmark::State& state) {
    setenv("SDL_AUDIO_DRIVER", "dummy", 0);
    for (auto _ : state) {
        const ChildRun run = spawn_program(TEST_TITLE, {"--window", "--audio"}, "600");
        const GuestTime guest = run.ran ? guest_time(run.out) : GuestTime{};
        const char* pacing = line_of(run.out, "pacing: ");
        size_t n = 0, over_20 = 0, over_33 = 0;
        double mean = 0, p50 = 0, p95 = 0, p99 = 0, most = 0, overshoot = 0, worst = 0;
        unsigned long long sleeps = 0;
        if (guest.seconds <= 0 || guest.frames == 0 || !pacing ||
            std::sscanf(
                pacing,
                "pacing: %zu frames, mean %lf ms, p50 %lf p95 %lf p99 %lf max %lf ms, %zu over 20 ms, "
                "%zu over 33 ms; sleep overshoot mean %lf max %lf ms (%llu sleeps)",
                &n, &mean, &p50, &p95, &p99, &most, &over_20, &over_33, &overshoot, &worst, &sleeps) != 11) {
            state.SkipWithError("no pacing report: run under tests/support/with_xvfb.sh");
            return;
        }
        // The guest time of the paced frames: n of its mean frame period.
        const double paced_guest_s =
            guest.seconds * static_cast<double>(n) / static_cast<double>(guest.frames);
        state.counters["wall_s"] = run.wall_seconds;
        state.counters["guest_s"] = guest.seconds;
        state.counters["wall_vs_guest_pct"] = (run.wall_seconds / guest.seconds - 1) * 100;
        state.counters["wall_vs_600_at_59_94_pct"] = (run.wall_seconds / (600 / 59.94) - 1) * 100;
        state.counters["paced_vs_guest_pct"] =
            (mean * static_cast<double>(n) / 1000 / paced_guest_s - 1) * 100;
        state.counters["period_mean_ms"] = mean;
        state.counters["period_p50_ms"] = p50;
        state.counters["period_p95_ms"] = p95;
        state.counters["period_p99_ms"] = p99;
        state.counters["period_max_ms"] = most;
        state.counters["over_20ms"] = static_cast<double>(over_20);
        state.counters["overshoot_mean_ms"] = overshoot;
        state.counters["overshoot_max_ms"] = worst;
        state.counters["sleeps"] = static_cast<double>(sleeps);
        state.counters["cpu_per_wall"] = run.cpu_seconds / run.wall_seconds;
    }
}
BENCHMARK(BM_TestTitleInterpreted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TestTitleDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverTestInterpreted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverTestTranslatedEntry)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TestTitleWindow)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TestTitleHeadlessFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TestTitlePaced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace
