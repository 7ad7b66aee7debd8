// SPDX-License-Identifier: Apache-2.0
// The picture tools' figures, each beside the bare work it cannot do without: crop to the
// signature on an A4 300-dpi scan beside one pass that reads every pixel's luminance (on one
// thread, and in bands on the tools' threads); a turn beside the toolkit's own turn of the same
// pixels; a cleaning beside a pass that reads every pixel and writes it into a new picture; the
// best quality within the limit on the 660-pixel working picture beside the bare encodes its
// halving needs, at the same qualities; and how much a cleaning shrinks the JPEG of each shared
// test picture.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <QTransform>

#include "Figures.h"

#include "imageutils/ImageUtils.h"
#include "imaging/PictureEdit.h"
#include "imaging/PictureTools.h"
#include "picture/Bands.h"
#include "picture/Picture.h"
#include "vb/Variant.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kA4 = std::string(TAWQI_TEST_DATA) + "/pictures/signature-card-a4-300dpi.jpg";
const std::string kWorking = std::string(TAWQI_TEST_DATA) + "/pictures/signature-660x933.jpg";

double passFloor = 0, bandedFloor = 0, turnFloor = 0, writeFloor = 0, bandedWriteFloor = 0,
       encodeFloor = 0;

using tawqi::bench::ReportMean;

const QImage& A4() {
    static const QImage img = tawqi::picture::LoadPicture(kA4)->image();
    return img;
}

// The floor: every pixel of the scan read once for its luminance, in the layout the scan is
// kept in (24 bits), on one thread; and the same pass shared among the threads the tools use.
std::uint64_t LuminanceRows(const QImage& img, int from, int to) {
    std::uint64_t sum = 0;
    const int w = img.width();
    for (int y = from; y < to; ++y) {
        const uchar* p = img.constScanLine(y);
        for (int x = 0; x < w; ++x, p += 3)
            sum += std::uint64_t((p[2] * 77 + p[1] * 151 + p[0] * 28) >> 8);
    }
    return sum;
}

void BM_Floor_LuminancePass(benchmark::State& state) {
    const QImage& img = A4();
    if (img.format() != QImage::Format_BGR888) return state.SkipWithError("not a 24-bit scan");
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        benchmark::DoNotOptimize(LuminanceRows(img, 0, img.height()));
        total += std::chrono::duration<double>(Clock::now() - t).count();
    }
    passFloor = total / double(state.iterations());
    ReportMean(state, total, 0, 0);
}

void BM_Floor_LuminancePassInBands(benchmark::State& state) {
    const QImage& img = A4();
    const int threads = tawqi::picture::BandThreads(std::int64_t(img.width()) * img.height());
    std::vector<std::uint64_t> sums(std::size_t(img.height()));
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        tawqi::picture::InBands(img.height(), threads, [&](int from, int to) {
            sums[std::size_t(from)] = LuminanceRows(img, from, to);
        });
        benchmark::DoNotOptimize(sums.data());
        total += std::chrono::duration<double>(Clock::now() - t).count();
    }
    bandedFloor = total / double(state.iterations());
    state.counters["threads"] = threads;
    ReportMean(state, total, 0, 0);
}

// The floor of a turn: the toolkit's own turn of the same pixels.
void BM_Floor_QtRotate(benchmark::State& state) {
    const QImage& img = A4();
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        benchmark::DoNotOptimize(img.transformed(QTransform().rotate(90)));
        total += std::chrono::duration<double>(Clock::now() - t).count();
    }
    turnFloor = total / double(state.iterations());
    ReportMean(state, total, 0, 0);
}

// The floor of a cleaning: every pixel read and written, its luminance laid on each channel,
// into a new picture of the scan's layout; on one thread, and in bands on the tools' threads.
void WriteRows(const QImage& img, QImage& out, int from, int to) {
    const int w = img.width();
    for (int y = from; y < to; ++y) {
        const uchar* p = img.constScanLine(y);
        uchar* o = out.scanLine(y);
        for (int x = 0; x < w; ++x, p += 3, o += 3) {
            const int l = (p[2] * 77 + p[1] * 151 + p[0] * 28) >> 8;
            o[0] = uchar((p[0] + l) >> 1);
            o[1] = uchar((p[1] + l) >> 1);
            o[2] = uchar((p[2] + l) >> 1);
        }
    }
}

void WriteFloor(benchmark::State& state, bool banded) {
    const QImage& img = A4();
    if (img.format() != QImage::Format_BGR888) return state.SkipWithError("not a 24-bit scan");
    const int threads =
        banded ? tawqi::picture::BandThreads(std::int64_t(img.width()) * img.height()) : 1;
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        QImage out(img.size(), img.format());
        uchar* const bits = out.bits();  // detached once, before the bands share it
        tawqi::picture::InBands(img.height(), threads,
                                [&](int from, int to) { WriteRows(img, out, from, to); });
        benchmark::DoNotOptimize(bits);
        total += std::chrono::duration<double>(Clock::now() - t).count();
    }
    (banded ? bandedWriteFloor : writeFloor) = total / double(state.iterations());
    state.counters["threads"] = threads;
    ReportMean(state, total, 0, 0);
}
void BM_Floor_WritePass(benchmark::State& state) {
    WriteFloor(state, false);
}
void BM_Floor_WritePassInBands(benchmark::State& state) {
    WriteFloor(state, true);
}

template <class Work>
void Timed(benchmark::State& state, Work work, double floor, double target) {
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        work();
        total += std::chrono::duration<double>(Clock::now() - t).count();
    }
    ReportMean(state, total, floor, target);
}

void BM_InkBox_A4(benchmark::State& state) {
    Timed(state, [] { benchmark::DoNotOptimize(tawqi::InkBox(A4())); }, passFloor, 2.0);
    state.counters["x_banded_floor"] = state.counters["ms"] / 1000 / bandedFloor;
}
void BM_TurnRight_A4(benchmark::State& state) {
    Timed(
        state, [] { benchmark::DoNotOptimize(tawqi::Turned(A4(), 1)); }, turnFloor, 1.5);
}
void BM_CleanBackground_A4(benchmark::State& state) {
    Timed(
        state, [] { benchmark::DoNotOptimize(tawqi::CleanedBackground(A4(), false)); }, writeFloor,
        0);
    state.counters["x_banded_floor"] = state.counters["ms"] / 1000 / bandedWriteFloor;
}

// The floor of the best quality: the bare encodes its halving over the bar's steps needs, at
// the qualities it visits, of the working picture's rows in memory with the converter's settings
// (full-resolution chroma, the accurate DCT).
constexpr int kBarMin = 5, kBarMax = 95, kBarStep = 5;
const tawqi::vb::Variant kLimitKB(30);

std::int64_t BareLength(tjhandle tj, const QImage& rows, int quality) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed =
        tjCompress2(tj, rows.constBits(), rows.width(), int(rows.bytesPerLine()), rows.height(),
                    TJPF_BGR, &jpeg, &size, TJSAMP_444, quality, TJFLAG_ACCURATEDCT);
    tjFree(jpeg);
    return failed ? -1 : std::int64_t(size);
}

// The qualities the halving visits, found once with the bare encoder's lengths.
std::vector<int> HalvingQualities(tjhandle tj, const QImage& rows) {
    std::vector<int> steps, visited;
    for (int v = kBarMin; v <= kBarMax; v += kBarStep)
        if (v >= 10) steps.push_back(v);
    int good = -1, bad = int(steps.size());
    while (bad - good > 1) {
        const int mid = (good + bad) / 2;
        const int q = steps[std::size_t(mid)];
        visited.push_back(q);
        const std::int32_t n = tawqi::vb::RoundToLong(double(BareLength(tj, rows, q)) / 1024);
        if (n != 0 && !(tawqi::vb::Variant(n) > kLimitKB))
            good = mid;
        else
            bad = mid;
    }
    return visited;
}

void BM_Floor_HalvingEncodes(benchmark::State& state) {
    const QImage rows =
        tawqi::picture::LoadPicture(kWorking)->image().convertToFormat(QImage::Format_BGR888);
    tjhandle tj = tjInitCompress();
    const std::vector<int> qualities = HalvingQualities(tj, rows);
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        for (int q : qualities) benchmark::DoNotOptimize(BareLength(tj, rows, q));
        total += std::chrono::duration<double>(Clock::now() - t).count();
    }
    tjDestroy(tj);
    encodeFloor = total / double(state.iterations());
    state.counters["encodes"] = double(qualities.size());
    ReportMean(state, total, 0, 0);
}

void BM_BestQuality_Working(benchmark::State& state) {
    const auto pic = tawqi::picture::LoadPicture(kWorking);
    Timed(
        state,
        [&] {
            benchmark::DoNotOptimize(
                tawqi::BestQualityValue(*pic, kLimitKB, kBarMin, kBarMax, kBarStep));
        },
        encodeFloor, 1.5);
    state.counters["target_ms"] = 25;
}

// How much smaller the JPEG of a cleaned picture is than the raw one's at the same quality, as
// the compression step makes it (quality 50, the bar's start), on every shared test picture:
// counters `<picture>` (cleaned / raw) and `<picture>_grey` (cleaned to grey / raw).
void BM_CleanedJpegRatio(benchmark::State& state) {
    namespace fs = std::filesystem;
    std::map<std::string, double> ratios;
    for (auto _ : state) {
        for (const auto& entry : fs::directory_iterator(fs::path(TAWQI_TEST_DATA) / "pictures")) {
            if (!entry.is_regular_file()) continue;
            const auto pic = tawqi::picture::LoadPicture(entry.path().string());
            const auto length = [](const QImage& img) {
                return double(tawqi::imageutils::JpegLength(
                    tawqi::picture::BitmapBytes(tawqi::picture::Picture(img)), 50, -1));
            };
            const double raw = length(pic->image());
            const std::string name = entry.path().stem().string();
            ratios[name] = length(tawqi::CleanedBackground(pic->image(), false)) / raw;
            ratios[name + "_grey"] = length(tawqi::CleanedBackground(pic->image(), true)) / raw;
        }
    }
    for (const auto& [name, ratio] : ratios) state.counters[name] = ratio;
}

BENCHMARK(BM_Floor_LuminancePass)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Floor_LuminancePassInBands)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_InkBox_A4)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Floor_QtRotate)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_TurnRight_A4)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Floor_WritePass)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Floor_WritePassInBands)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_CleanBackground_A4)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Floor_HalvingEncodes)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_BestQuality_Working)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_CleanedJpegRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
