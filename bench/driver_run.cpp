// The test title run headless by its executable, under --interpret and
// translated: guest seconds per host second (1.0 is real time). Needs the
// krellmark-test-title target built (the default build builds it).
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

const std::string TITLE = ZARN_BINARY_DIR "/driver/krellmark-test-title";
const std::string CONFIG = ZARN_BINARY_DIR "/test-title/title/drivertest.toml";

// Runs the title and returns the guest seconds its report gives, or -1.
double run_title(bool interpret, const char* frames) {
    std::vector<std::string> args = {TITLE, "--config", CONFIG, "--max-frames", frames};
    if (interpret) args.push_back("--interpret");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    char out_path[] = "/tmp/bench_driver_run_XXXXXX";
    const int fd = mkstemp(out_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    pid_t pid = 0;
    double guest = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        std::FILE* f = std::fopen(out_path, "r");
        char line[512];
        while (f && std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "guest: %lf s", &guest) == 1) break;
        }
        if (f) std::fclose(f);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    unlink(out_path);
    return guest;
}

void title_run(benchmark::State& state, bool interpret) {
    double guest_seconds = 0, host_seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double guest = run_title(interpret, "3600");  // one guest minute
        host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (guest < 0) {
            state.SkipWithError(("cannot run " + TITLE).c_str());
            return;
        }
        guest_seconds += guest;
    }
    state.counters["guest_s_per_host_s"] = guest_seconds / host_seconds;
}

void BM_TitleInterpreted(benchmark::State& state) {
    title_run(state, true);
}
void BM_TitleTranslatedEntry(benchmark::State& state) {
    title_run(state, false);
}
BENCHMARK(BM_TitleInterpreted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TitleTranslatedEntry)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
