// SPDX-License-Identifier: Apache-2.0
// The picture tools' figures, each beside the bare work it cannot do without: crop to the
// signature on an A4 300-dpi scan beside one pass that reads every pixel's luminance; the best
// quality within the limit on the 660-pixel working picture beside one encode of it; a turn and a
// cleaning of the A4 scan beside the same bare pass.
#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "imageutils/ImageUtils.h"
#include "imaging/PictureEdit.h"
#include "imaging/PictureTools.h"
#include "picture/Picture.h"
#include "vb/Variant.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kA4 = std::string(TAWQI_TEST_DATA) + "/pictures/signature-card-a4-300dpi.jpg";
const std::string kWorking = std::string(TAWQI_TEST_DATA) + "/pictures/signature-660x933.jpg";

double passFloor = 0, encodeFloor = 0;

void Report(benchmark::State& state, double total, double floor, double target) {
    const double mean = total / double(state.iterations());
    state.counters["ms"] = mean * 1000;
    if (floor > 0) {
        state.counters["x_floor"] = mean / floor;
        state.counters["target_x_floor"] = target;
    }
}

const QImage& A4() {
    static const QImage img = tawqi::picture::LoadPicture(kA4)->image();
    return img;
}

// The floor: every pixel of the scan read once for its luminance.
void BM_Floor_LuminancePass(benchmark::State& state) {
    const QImage& img = A4();
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        std::uint64_t sum = 0;
        for (int y = 0; y < img.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < img.width(); ++x)
                sum += std::uint64_t((qRed(row[x]) * 77 + qGreen(row[x]) * 151 + qBlue(row[x]) * 28) >> 8);
        }
        benchmark::DoNotOptimize(sum);
        total += std::chrono::duration<double>(Clock::now() - t).count();
    }
    passFloor = total / double(state.iterations());
    Report(state, total, 0, 0);
}

template <class Work>
void Timed(benchmark::State& state, Work work, double floor, double target) {
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        work();
        total += std::chrono::duration<double>(Clock::now() - t).count();
    }
    Report(state, total, floor, target);
}

void BM_InkBox_A4(benchmark::State& state) {
    Timed(state, [] { benchmark::DoNotOptimize(tawqi::InkBox(A4())); }, passFloor, 2.0);
}
void BM_TurnRight_A4(benchmark::State& state) {
    Timed(state, [] { benchmark::DoNotOptimize(tawqi::Turned(A4(), 1)); }, passFloor, 0);
}
void BM_CleanBackground_A4(benchmark::State& state) {
    Timed(state, [] { benchmark::DoNotOptimize(tawqi::CleanedBackground(A4(), false)); },
          passFloor, 0);
}

// The floor: one encode of the working picture as the compression step makes it.
void BM_Floor_OneEncode(benchmark::State& state) {
    const auto pic = tawqi::picture::LoadPicture(kWorking);
    const auto bitmap = tawqi::picture::BitmapBytes(*pic);
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        benchmark::DoNotOptimize(tawqi::imageutils::JpegLength(bitmap, 50, -1));
        total += std::chrono::duration<double>(Clock::now() - t).count();
    }
    encodeFloor = total / double(state.iterations());
    Report(state, total, 0, 0);
}

void BM_BestQuality_Working(benchmark::State& state) {
    const auto pic = tawqi::picture::LoadPicture(kWorking);
    const tawqi::vb::Variant limit(30);
    Timed(state, [&] { benchmark::DoNotOptimize(tawqi::BestQualityValue(*pic, limit, 5, 95, 5)); },
          encodeFloor, 0);
}

BENCHMARK(BM_Floor_LuminancePass)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_InkBox_A4)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_TurnRight_A4)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_CleanBackground_A4)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Floor_OneEncode)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_BestQuality_Working)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
