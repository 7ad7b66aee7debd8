// Start-up of the program to the login dialog over the shown main window, as a whole process, on
// an embedded demo bank: wall time and peak resident memory, beside the toolkit's own floor (an
// empty window).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/RunTool.h"

namespace {

const std::filesystem::path kBin = std::filesystem::path(TAWQI_BUILD_DIR) / "bin";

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

// A workstation of the bench's own: the program folder with the installation's files and a
// Setting.ini naming the embedded demo bank, made by tawqi-admin in a data folder of its own.
std::filesystem::path MakeDesk() {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("tawqi-startup-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "program");
    fs::copy_file(kBin / "install.ini", root / "program" / "install.ini");
    std::ofstream(root / "program" / "Setting.ini")
        << "[Main]\r\nServer=(local)\r\nDBName=BANKDB_2026\r\nUseini=1\r\n";
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("TAWQI_COMPONENTS", (kBin / "components.ini").c_str(), 1);
    setenv("TAWQI_PROBE_FOLDER", (root / "program").c_str(), 1);
    // The demo operator's password goes in on standard input, never on a command line.
    const auto admin = [](std::vector<std::string> args, const std::string& input) {
        args.insert(args.begin(), {"--database", "BANKDB_2026"});
        return tawqi::test::RunTool(kBin / "tawqi-admin", args, input).code == 0;
    };
    const bool made = admin({"init"}, "") && admin({"demo"}, "bench-only-password\n");
    if (!made) {
        std::fprintf(stderr, "tawqi-admin could not make the demo bank\n");
        std::exit(1);
    }
    return root;
}

int main(int argc, char** argv) {
    // Headless unless a display is there: the figure is the program's, not the X server's.
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path desk = MakeDesk();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(desk);
}
