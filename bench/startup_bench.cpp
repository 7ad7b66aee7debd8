// SPDX-License-Identifier: Apache-2.0
// Start-up of the program to the painted login dialog over the shown main window, as a whole
// process on an embedded demo bank, beside the toolkit's own floor: a hello world painting one
// widget, run in turns with it. Both are timed from outside, from the fork to the first paint
// they tell on a pipe (TAWQI_PAINTED_FD: the program's forms tell each first paint, the floor its
// widget's), with the peak resident memory up to then; each is then ended. Under a display (Xvfb,
// xcb) the paint is a real expose; without one it is the offscreen platform's.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchDesk.h"

namespace {

using tawqi::bench::kBin;
using Clock = std::chrono::steady_clock;

struct RunResult {
    double seconds = -1;
    long peakKb = 0;
};

long PeakKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// From the fork to the line `painted` on the pipe; the process is then ended and reaped.
RunResult RunOnce(const std::filesystem::path& exe, const std::string& painted) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        setenv("TAWQI_PAINTED_FD", std::to_string(pipeFds[1]).c_str(), 1);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(pipeFds[1]);
    RunResult r;
    std::string told;
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 20'000) <= 0) break;  // never painted
        char buf[256];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) break;
        told.append(buf, std::size_t(n));
        if (told.find(painted + "\n") != std::string::npos) {
            r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            r.peakKb = PeakKb(pid);
            break;
        }
    }
    ::close(pipeFds[0]);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The floor and the program in turns, A B A B, so that both meet the same machine; each
// iteration's time is the program's.
void BM_StartupToThePaintedLoginDialog(benchmark::State& state) {
    std::vector<double> floors, times;
    long floorKb = 0, kb = 0;
    for (auto _ : state) {
        const RunResult floor = RunOnce(kBin / "startup_floor", "floor");
        const RunResult program = RunOnce(kBin / "startup_probe", "frmPass");
        if (floor.seconds < 0 || program.seconds < 0)
            return state.SkipWithError("a window was never painted");
        state.SetIterationTime(program.seconds);
        floors.push_back(floor.seconds);
        times.push_back(program.seconds);
        floorKb = std::max(floorKb, floor.peakKb);
        kb = std::max(kb, program.peakKb);
    }
    const double floorMedian = Median(floors), median = Median(times);
    state.counters["median_ms"] = median * 1000;
    state.counters["floor_median_ms"] = floorMedian * 1000;
    state.counters["x_floor"] = median / floorMedian;
    state.counters["target_x_floor"] = 1.5;
    state.counters["rss_MB"] = double(kb) / 1024;
    state.counters["floor_rss_MB"] = double(floorKb) / 1024;
    state.counters["target_rss_MB"] = 50;
}

BENCHMARK(BM_StartupToThePaintedLoginDialog)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Headless unless a display is there.
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path desk = tawqi::bench::MakeDemoDesk("startup");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(desk);
}
