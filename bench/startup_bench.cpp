// SPDX-License-Identifier: Apache-2.0
// Start-up of the program to the login dialog over the shown main window, as a whole process, on
// an embedded demo bank: wall time and peak resident memory, beside the toolkit's own floor (an
// empty window).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchDesk.h"

namespace {

using tawqi::bench::kBin;

struct RunResult {
    double seconds;
    long maxRssKb;
};

RunResult RunOnce(const std::filesystem::path& exe) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, 0};
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double floorSeconds = 0;
long floorRss = 0;

void Measure(benchmark::State& state, const char* exe, bool isFloor) {
    double total = 0;
    long rss = 0;
    for (auto _ : state) {
        const RunResult r = RunOnce(kBin / exe);
        if (r.seconds < 0) {
            state.SkipWithError("the program did not start");
            return;
        }
        state.SetIterationTime(r.seconds);
        total += r.seconds;
        rss = std::max(rss, r.maxRssKb);
    }
    const double mean = total / double(state.iterations());
    if (isFloor) {
        floorSeconds = mean;
        floorRss = rss;
    }
    state.counters["ms"] = mean * 1000;
    state.counters["target_ms"] = 300;
    state.counters["rss_MB"] = double(rss) / 1024;
    state.counters["target_rss_MB"] = 60;
    if (!isFloor && floorSeconds > 0) {
        state.counters["x_floor_time"] = mean / floorSeconds;
        state.counters["x_floor_rss"] = double(rss) / double(floorRss);
    }
}

void BM_ToolkitFloor(benchmark::State& s) { Measure(s, "startup_floor", true); }
void BM_StartupToTheLoginDialog(benchmark::State& s) { Measure(s, "startup_probe", false); }

BENCHMARK(BM_ToolkitFloor)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToTheLoginDialog)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Headless unless a display is there: the figure is the program's, not the X server's.
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path desk = tawqi::bench::MakeDemoDesk("startup");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(desk);
}
