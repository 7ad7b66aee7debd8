// SPDX-License-Identifier: Apache-2.0
// The compression step and the fitting of a new picture, each beside the bare work it has to do,
// with the program's own JPEG settings (full-resolution chroma; the accurate DCT for the JPEGs
// that are shown and stored, the fast one for the reduction's intermediate): for the
// compression step a bitmap write and a JPEG encode of the same picture, for the fitting of an
// A4 scan its decode, its reduction and each encode the fitting keeps (the reduction's
// intermediate, and the JPEG shown and stored). The resident memory of a fitting, and of every
// picture tool after it, is read in a process of its own (--probe), so nothing else counts in
// it. Each tool's time from the command to its fitted result on an A4 scan, beside the chain
// that result cannot do without: the tool's bare pixel work on the scan in memory, then the
// reduction and the same encodes; and the stored JPEG's shrinking by a cleaning, on the shared
// pictures.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <QImage>
#include <QTransform>

#include "BareEncode.h"
#include "Figures.h"

#include "BenchDesk.h"
#include "app/FrmPass.h"
#include "common/FrmScan.h"
#include "forms/Forms.h"
#include "picture/Bands.h"
#include "picture/Picture.h"
#include "support/Files.h"
#include "win32/Win32.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kA4 = std::string(TAWQI_TEST_DATA) + "/pictures/signature-card-a4-300dpi.jpg";
const std::string kSmall = std::string(TAWQI_TEST_DATA) + "/pictures/signature-660x933.jpg";

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// A picture's rows for the bare encoder: 32 or 24 bits.
tawqi::bench::Rows RowsOf(const QImage& img) {
    const int format = img.format() == QImage::Format_BGR888 ? TJPF_BGR : TJPF_BGRX;
    return {img.constBits(), img.width(), img.height(), int(img.bytesPerLine()), format, false};
}

// The main window at the bench's desk, with the demo operator signed in.
tawqi::FrmScan& Window() {
    static tawqi::FrmScan* f = [] {
        tawqi::win32::SetProgramFolder(std::getenv("TAWQI_PROBE_FOLDER"));
        tawqi::forms::SetModalObserver([](const tawqi::forms::ModalInfo& info) {
            if (info.text != "frmPass") return;
            tawqi::frmPass().Text1().SetText(tawqi::bench::kDemoLogin);
            tawqi::frmPass().Text2().SetText(tawqi::bench::kDemoPassword);
            tawqi::frmPass().cmdOK().Press();
        });
        tawqi::forms::Boundary([] { tawqi::frmScan().Load(); });
        tawqi::forms::SetModalObserver(nullptr);
        if (tawqi::forms::Ended()) {
            std::fprintf(stderr, "the demo operator could not sign in\n");
            std::_Exit(1);
        }
        tawqi::frmScan().Timer1().SetTimerEnabled(false);
        return &tawqi::frmScan();
    }();
    return *f;
}

double compressFloor = 0;
std::map<int, double> fitFloor;   // by the scan's dpi
std::map<int, double> toolFloor;  // by tool

using tawqi::bench::BareEncode;
using tawqi::bench::kIntermediate;
using tawqi::bench::kShown;
using tawqi::bench::ReportMean;

// ---- The compression step on a working picture of 660 x 933 ---------------------------------

// Each iteration at another quality, as the operator moves the bar: every one is encoded.
int BarAt(int iteration) {
    return iteration % 2 == 0 ? 55 : 50;
}

void BM_CompressionFloor(benchmark::State& state) {
    const QImage img = QImage(QString::fromStdString(kSmall)).convertToFormat(QImage::Format_RGB32);
    const fs::path dir = tawqi::win32::PrivateTempFolder();
    double total = 0;
    int i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        img.save(QString::fromStdString((dir / "floor.bmp").string()), "BMP");
        BareEncode(RowsOf(img), BarAt(i++), kShown, dir / "floor.jpg");
        const double s = Seconds(start);
        state.SetIterationTime(s);
        total += s;
    }
    compressFloor = total / double(state.iterations());
    ReportMean(state, total, 0, 0);
}

// 0: the bar moved; 1: the step run again at the same value, as the fitting's last step does.
void BM_CompressionStep(benchmark::State& state) {
    tawqi::FrmScan& f = Window();
    f.Image1().SetPicture(tawqi::picture::LoadPicture(kSmall));
    const bool again = state.range(0) == 1;
    state.SetLabel(again ? "again" : "moved");
    f.HScroll2().SetValue(50);
    double total = 0;
    int i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (again)
            f.HScroll2_Change();
        else
            f.HScroll2().SetValue(BarAt(i++));  // its change runs the step
        const double s = Seconds(start);
        state.SetIterationTime(s);
        total += s;
    }
    ReportMean(state, total, compressFloor, 1.5);
}

// ---- Fitting an A4 scan at 150, 300, 424 and 600 dpi
// --------------------------------------------------

// The A4 scan at `dpi`: the shared 300-dpi card itself, or made from it once per run beside the
// desk (smoothly scaled, as a scanner at that resolution would give it), as a JPEG.
std::string ScanAt(int dpi) {
    if (dpi == 300) return kA4;
    const fs::path file =
        fs::path(std::getenv("TAWQI_PROBE_FOLDER")) / ("scan-" + std::to_string(dpi) + ".jpg");
    if (!fs::exists(file)) {
        const QImage card(QString::fromStdString(kA4));
        const QImage scaled = card.scaled(card.width() * dpi / 300, card.height() * dpi / 300,
                                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled.save(QString::fromStdString(file.string()), "JPEG", 90);
    }
    return file.string();
}

// What the fitting keeps of a scan in memory: its smooth reduction, encoded as the intermediate
// at 90, and the reduction encoded at 50, shown and stored.
void ReducedAndEncoded(const QImage& scan, const fs::path& dir) {
    const QImage reduced = scan.scaled(660, scan.height() * 660 / scan.width(),
                                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    BareEncode(RowsOf(reduced), 90, kIntermediate, dir / "floor-reduced.jpg");
    BareEncode(RowsOf(reduced), 50, kShown, dir / "floor.jpg");
}

// The bare work of a fitting: the scan's decode, then what the fitting keeps of it. The same
// whatever the bar was before: a second picture's compression of the scan as acquired at 25 is
// thrown away once the scan is reduced, and is not work the result needs.
void BM_FitFloor(benchmark::State& state) {
    const int dpi = int(state.range(0));
    state.SetLabel(std::to_string(dpi) + " dpi");
    const std::string jpeg = tawqi::test::ReadFile(ScanAt(dpi));
    const fs::path dir = tawqi::win32::PrivateTempFolder();
    tjhandle dec = tjInitDecompress();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        int w = 0, h = 0, sub = 0, space = 0;
        tjDecompressHeader3(dec, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                            &w, &h, &sub, &space);
        QImage full(w, h, QImage::Format_RGB32);
        tjDecompress2(dec, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                      full.bits(), w, int(full.bytesPerLine()), h, TJPF_BGRX, 0);
        ReducedAndEncoded(full, dir);
        const double s = Seconds(start);
        state.SetIterationTime(s);
        total += s;
    }
    tjDestroy(dec);
    fitFloor[dpi] = total / double(state.iterations());
    ReportMean(state, total, 0, 0);
}

// The picture dropped on the viewport: loaded, then fitted. `barBefore` 25 is the bar as the
// reset leaves it for a new account; 50 is a second picture for the same account, which first
// compresses the picture as acquired.
void BM_FitA4(benchmark::State& state) {
    tawqi::FrmScan& f = Window();
    const int dpi = int(state.range(1));
    state.SetLabel(std::to_string(dpi) + " dpi");
    const std::string scan = ScanAt(dpi);
    double total = 0;
    for (auto _ : state) {
        f.HScroll2().SetValue(int(state.range(0)));
        const auto start = Clock::now();
        f.Picture1_OLEDragDrop({scan});
        const double s = Seconds(start);
        state.SetIterationTime(s);
        total += s;
    }
    if (f.Image1().Picture()->PixelWidth() != 660) state.SkipWithError("the scan was not reduced");
    ReportMean(state, total, fitFloor[dpi], 1.5);
}

// ---- The picture tools on an A4 scan, from the command to the fitted result ------------------

// Each tool from the acquired scan, fitted; `Original` brings it back from a cleaned one, `Crop`
// applies a rectangle already drawn. Beside the fitting of the same scan (BM_FitA4).
enum Tool { SignCrop, TurnRight, TurnHalf, Clean, CleanGrey, Original, Crop };
const char* const kToolNames[] = {"sign_crop", "turn_right", "turn_half", "clean",
                                  "clean_grey", "original", "crop"};

void Use(tawqi::FrmScan& f, int tool) {
    switch (tool) {
        case SignCrop: f.cmdSignCrop_Click(); break;
        case TurnRight: f.cmdRotateRight_Click(); break;
        case TurnHalf: f.cmdRotateHalf_Click(); break;
        case Clean: f.cmdClean_Click(); break;
        case CleanGrey: f.cmdCleanGrey_Click(); break;
        case Original: f.cmdOriginal_Click(); break;
        case Crop: f.cmdCrop_Click(); break;
    }
    tawqi::forms::DoEvents();  // what the command left to paint
}

// The bare chain of a tool's result on screen: its pixel work on the scan as it is kept (24 bits),
// then what the fitting keeps of the result. A turn is the toolkit's own; a cleaning is a pass
// that reads every pixel and writes it into a new picture, in bands on the tools' threads; the
// crop to the signature reads every pixel's luminance and copies the box out; back to the
// original has no pixel work; a crop copies the rectangle out.
QImage BarePixelWork(const QImage& scan, int tool) {
    const auto lumaPass = [&](QImage* out) {
        const int w = scan.width(),
                  threads = tawqi::picture::BandThreads(std::int64_t(w) * scan.height());
        uchar* const bits = out ? out->bits() : nullptr;
        const qsizetype pitch = out ? out->bytesPerLine() : 0;
        std::vector<std::uint64_t> sums(std::size_t(scan.height()));
        tawqi::picture::InBands(scan.height(), threads, [&](int from, int to) {
            std::uint64_t sum = 0;
            for (int y = from; y < to; ++y) {
                const uchar* p = scan.constScanLine(y);
                uchar* o = bits ? bits + y * pitch : nullptr;
                for (int x = 0; x < w; ++x, p += 3) {
                    const int l = (p[2] * 77 + p[1] * 151 + p[0] * 28) >> 8;
                    sum += std::uint64_t(l);
                    if (o) {
                        *o++ = uchar((p[0] + l) >> 1);
                        *o++ = uchar((p[1] + l) >> 1);
                        *o++ = uchar((p[2] + l) >> 1);
                    }
                }
            }
            sums[std::size_t(from)] = sum;
        });
        benchmark::DoNotOptimize(sums.data());
    };
    switch (tool) {
        case TurnRight:
            return scan.transformed(QTransform().rotate(90));
        case TurnHalf:
            return scan.transformed(QTransform().rotate(180));
        case Clean:
        case CleanGrey: {
            QImage out(scan.size(), scan.format());
            lumaPass(&out);
            return out;
        }
        case SignCrop:
            lumaPass(nullptr);
            return scan.copy(scan.rect().adjusted(scan.width() / 10, scan.height() / 10,
                                                  -scan.width() / 10, -scan.height() / 10));
        case Crop:
            return scan.copy(scan.rect().adjusted(scan.width() / 10, scan.height() / 10,
                                                  -scan.width() / 10, -scan.height() / 10));
        default:
            return scan;
    }
}

void BM_ToolFloor(benchmark::State& state) {
    const int tool = int(state.range(0));
    state.SetLabel(kToolNames[tool]);
    const QImage scan =
        tawqi::picture::LoadPicture(kA4)->image().convertToFormat(QImage::Format_BGR888);
    const fs::path dir = tawqi::win32::PrivateTempFolder();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        ReducedAndEncoded(BarePixelWork(scan, tool), dir);
        const double s = Seconds(start);
        state.SetIterationTime(s);
        total += s;
    }
    toolFloor[tool] = total / double(state.iterations());
    ReportMean(state, total, 0, 0);
}

void BM_ToolOnScreen(benchmark::State& state) {
    tawqi::FrmScan& f = Window();
    const int tool = int(state.range(0));
    state.SetLabel(kToolNames[tool]);
    f.Picture1_OLEDragDrop({kA4});
    double total = 0;
    for (auto _ : state) {
        f.cmdOriginal_Click();
        if (tool == Original) f.cmdClean_Click();
        if (tool == Crop) f.cmdCrop_Click();  // the first press shows the rectangle
        const auto start = Clock::now();
        Use(f, tool);
        const double s = Seconds(start);
        state.SetIterationTime(s);
        total += s;
    }
    if (!f.Image1().Picture()) state.SkipWithError("no picture");
    ReportMean(state, total, toolFloor[tool], 1.5);
    state.counters["target_ms"] = 60;
}

// How much smaller the stored JPEG is once the background is cleaned, at the quality a new
// picture starts with: each shared picture dropped, fitted, then cleaned (colour and grey).
void BM_StoredJpegRatio(benchmark::State& state) {
    tawqi::FrmScan& f = Window();
    std::map<std::string, double> ratios;
    const auto length = [&] { return double(tawqi::win32::FileLength(f.TempJpgPath)); };
    for (auto _ : state) {
        for (const auto& entry : fs::directory_iterator(fs::path(TAWQI_TEST_DATA) / "pictures")) {
            if (!entry.is_regular_file()) continue;
            f.Picture1_OLEDragDrop({entry.path().string()});
            const double raw = length();
            const std::string name = entry.path().stem().string();
            f.cmdClean_Click();
            ratios[name] = length() / raw;
            f.cmdCleanGrey_Click();
            ratios[name + "_grey"] = length() / raw;
        }
    }
    for (const auto& [name, ratio] : ratios) state.counters[name] = ratio;
}

// ---- Resident memory of a fitting ---------------------------------------------------------------

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    const std::size_t n = std::strlen(field);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return -1;
}
long HighWaterKb() { return StatusKb("VmHWM:"); }

// The fitting of a dropped scan at `dpi`; then (`tool` kAllTools) every tool on it in turn, the
// acquired scan kept meanwhile, or one tool on the fitted scan (from it, that tool's own peak:
// the high-water mark is set back once more before the tool). The high-water mark is set back to
// what is resident before the drop, so that the sign-in's own peak (its password check takes
// tens of MB) does not count.
constexpr int kNoTool = -1, kAllTools = -2;
void ResetHighWater() { std::ofstream("/proc/self/clear_refs") << "5"; }

int Probe(int tool, int dpi) {
    tawqi::FrmScan& f = Window();
    const std::string scan = ScanAt(dpi);
    const long before = HighWaterKb(), now = StatusKb("VmRSS:");
    ResetHighWater();
    f.Picture1_OLEDragDrop({scan});
    if (tool == kAllTools)
        for (int each : {TurnRight, Clean, CleanGrey, TurnHalf, SignCrop, Original, Crop, Crop})
            Use(f, each);
    if (tool >= 0) {
        if (tool == Original) Use(f, Clean);
        if (tool == Crop) Use(f, Crop);  // the first press shows the rectangle
        ResetHighWater();
        Use(f, tool);
    }
    std::printf("%ld %ld %ld %ld\n", before, HighWaterKb(), now, StatusKb("VmRSS:"));
    std::fflush(stdout);
    return f.Image1().Picture() && f.Image1().Picture()->PixelWidth() > 0 ? 0 : 1;
}

// The probe's figures, from a process of its own: "--probe TOOL DPI".
void PeakResident(benchmark::State& state, int tool, int dpiValue) {
    long before = 0, peak = 0, now = 0, after = 0;
    const std::string dpi = std::to_string(dpiValue), which = std::to_string(tool);
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) return state.SkipWithError("no pipe");
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            execl("/proc/self/exe", "fixpic_bench", "--probe", which.c_str(), dpi.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char buf[128] = {};
        const ssize_t n = read(out[0], buf, sizeof buf - 1);
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(buf, "%ld %ld %ld %ld", &before, &peak, &now, &after) != 4)
            return state.SkipWithError("the probe failed");
    }
    state.SetLabel(dpi + " dpi");
    state.counters["rss_MB"] = double(peak) / 1024;
    state.counters["window_rss_MB"] = double(before) / 1024;  // the sign-in's peak
    state.counters["window_now_MB"] = double(now) / 1024;
    state.counters["after_MB"] = double(after) / 1024;  // resident at the end
    state.counters["target_rss_MB"] = 150;
    state.counters["x_target"] = double(peak) / 1024 / 150;
}

// range(0): 0 the fitting alone, 1 then every tool; range(1): the scan's dpi.
void BM_FitA4PeakResident(benchmark::State& state) {
    PeakResident(state, state.range(0) ? kAllTools : kNoTool, int(state.range(1)));
}

// range(0): the tool, used once on the fitted scan; range(1): the scan's dpi.
void BM_ToolPeakResident(benchmark::State& state) {
    PeakResident(state, int(state.range(0)), int(state.range(1)));
    state.SetLabel(std::string(kToolNames[state.range(0)]) + ", " +
                   std::to_string(state.range(1)) + " dpi");
}

BENCHMARK(BM_CompressionFloor)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressionStep)->Arg(0)->Arg(1)->UseManualTime()->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitFloor)
    ->Arg(150)
    ->Arg(300)
    ->Arg(424)
    ->Arg(600)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitA4)
    ->ArgsProduct({{25, 50}, {150, 300, 424, 600}})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolFloor)
    ->DenseRange(SignCrop, Crop)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolOnScreen)->DenseRange(SignCrop, Crop)->UseManualTime()->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredJpegRatio)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitA4PeakResident)
    ->ArgsProduct({{0, 1}, {150, 300, 424, 600}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolPeakResident)
    ->ArgsProduct({benchmark::CreateDenseRange(SignCrop, Crop, 1), {300, 600}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Headless: the figures are the program's, not a display's.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tawqi::forms::Runtime runtime(argc, argv);
    // The probe runs at its parent's desk.
    if (argc > 3 && std::string(argv[1]) == "--probe")
        return Probe(std::atoi(argv[2]), std::atoi(argv[3]));
    const fs::path desk = tawqi::bench::MakeDemoDesk("fixpic");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(desk);
    return 0;
}
