// Whole headless runs by the executables, under --interpret and by default:
// guest seconds per host second (1.0 is real time). The test title runs with
// a press script, as the README's first command does (its jingle at boot, B's
// tone later); the driver test program idles between vblanks. The test title
// also runs in a window at scales 1 and 4, unthrottled and presenting without
// waiting for the display, with its sound played through SDL's dummy audio
// driver (unless SDL_AUDIO_DRIVER names another), beside the same run
// headless: guest seconds and frames per host second. Needs the
// krellmark-test-title and krellmark-drivertest targets built (the default
// build builds them), and a display for the window's runs: under Xvfb,
// tests/support/with_xvfb.sh build/release/bench/bench_driver_run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// Runs the program with the extra arguments and returns the guest time its
// report gives.
GuestTime run_program(const Program& program, const std::vector<std::string>& extra, const char* frames) {
    std::vector<std::string> args = {program.executable, "--config", program.config, "--max-frames", frames};
    args.insert(args.end(), program.extra.begin(), program.extra.end());
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A window's sound goes to SDL's dummy driver unless another is named.
    std::string audio_driver = "SDL_AUDIO_DRIVER=dummy";
    std::vector<char*> envp;
    bool named = false;
    for (char** e = environ; *e; ++e) {
        envp.push_back(*e);
        named = named || std::strncmp(*e, "SDL_AUDIO_DRIVER=", 17) == 0;
    }
    if (!named) envp.push_back(audio_driver.data());
    envp.push_back(nullptr);

    char out_path[] = "/tmp/bench_driver_run_XXXXXX";
    const int fd = mkstemp(out_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    pid_t pid = 0;
    GuestTime guest;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        std::FILE* f = std::fopen(out_path, "r");
        char line[512];
        while (f && std::fgets(line, sizeof line, f)) {
            unsigned long long cycles = 0;
            if (std::sscanf(line, "guest: %lf s (%llu cycles), %llu frames", &guest.seconds, &cycles,
                            &guest.frames) == 3)
                break;
        }
        if (f) std::fclose(f);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    unlink(out_path);
    return guest;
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
// 1200 guest frames drawn and presented at the scale given, and headless.
void BM_TestTitleWindow(benchmark::State& state) {
    const std::string scale = std::to_string(state.range(0));
    program_run(state, TEST_TITLE,
                {"--window", "--unthrottled", "--present-mode", "immediate", "--scale", scale}, "1200");
}
void BM_TestTitleHeadlessFrames(benchmark::State& state) {
    program_run(state, TEST_TITLE, {}, "1200");
}
BENCHMARK(BM_TestTitleInterpreted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TestTitleDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverTestInterpreted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverTestTranslatedEntry)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TestTitleWindow)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TestTitleHeadlessFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
