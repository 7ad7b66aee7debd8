// SPDX-License-Identifier: Apache-2.0
// The compression step's file work, run on every move of the quality bar: SavePicture of the
// working picture and ConvertBMPtoJPG of the bitmap, beside the floor of the same work done
// bare: tjCompress2 of the same pixels and a plain fwrite of the same bitmap bytes. Both start
// as the step does, by deleting the two files (replacing a file by rename costs ext4 a flush).
// Then the conversion of a full A4 scan at 300 dpi, as the fitting makes it of the scan as
// acquired, beside tjCompress2 of the same rows in the same bands on the same threads. Every
// iteration is at another quality than the one before, as a move of the bar is, so that each
// is encoded.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "BareEncode.h"
#include "imageutils/ImageUtils.h"
#include "picture/Picture.h"
#include "win32/Win32.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kSource =
    (fs::path(TAWQI_TEST_DATA) / "pictures" / "signature-660x933.bmp").string();
const std::string kScan =
    (fs::path(TAWQI_TEST_DATA) / "pictures" / "signature-card-a4-300dpi.jpg").string();
constexpr double kTargetRatio = 1.5;

int QualityAt(int iteration, int quality) {
    return iteration % 2 == 0 ? quality : quality + 5;
}

double floorSeconds = 0, scanFloorSeconds = 0;

fs::path Folder() {
    return tawqi::win32::PrivateTempFolder();
}

void Report(benchmark::State& state, double seconds, double& floor, bool isFloor) {
    const double mean = seconds / double(state.iterations());
    state.counters["ms"] = mean * 1000;
    if (isFloor) {
        floor = mean;
    } else if (floor > 0) {
        state.counters["x_floor"] = mean / floor;
        state.counters["target_x_floor"] = kTargetRatio;
    }
}

// The floor: the same bitmap bytes written with fwrite, the same pixels (bottom-up BGR rows,
// as the bitmap holds them) encoded by tjCompress2 with the converter's settings.
void BM_Floor_FwriteAndTjCompress2(benchmark::State& state) {
    const auto pic = tawqi::picture::LoadPicture(kSource);
    const fs::path bmp = Folder() / "floor.bmp", jpg = Folder() / "floor.jpg";
    tawqi::picture::SavePicture(*pic, bmp.string());
    std::ifstream in(bmp, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    const int width = pic->PixelWidth(), height = pic->PixelHeight();
    const int pitch = (width * 3 + 3) / 4 * 4;
    tjhandle tj = tjInitCompress();
    unsigned long capacity = tjBufSize(width, height, TJSAMP_444);
    unsigned char* jpeg = tjAlloc(int(capacity));
    double total = 0;
    int i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::remove(jpg.c_str());
        std::remove(bmp.c_str());
        FILE* f = std::fopen(bmp.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        unsigned long size = capacity;
        tjCompress2(tj, bytes.data() + 54, width, pitch, height, TJPF_BGR, &jpeg, &size, TJSAMP_444,
                    QualityAt(i++, 50), TJFLAG_NOREALLOC | TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT);
        f = std::fopen(jpg.c_str(), "wb");
        std::fwrite(jpeg, 1, size, f);
        std::fclose(f);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(size);
    }
    tjFree(jpeg);
    tjDestroy(tj);
    Report(state, total, floorSeconds, true);
}

void BM_SavePictureAndConvertBMPtoJPG(benchmark::State& state) {
    const auto pic = tawqi::picture::LoadPicture(kSource);
    const std::string bmp = (Folder() / "tempPic.bmp").string();
    const std::string jpg = (Folder() / "tempPic.jpg").string();
    double total = 0;
    int i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::remove(jpg.c_str());
        std::remove(bmp.c_str());
        tawqi::picture::SavePicture(*pic, bmp);
        const auto q = std::int16_t(QualityAt(i++, 50));
        if (tawqi::imageutils::ConvertBMPtoJPG(bmp.c_str(), jpg.c_str(), -1, q, -1) != 1) {
            state.SkipWithError("the conversion failed");
            return;
        }
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Report(state, total, floorSeconds, false);
}

// The scan as a bitmap file, as the compression step leaves it.
fs::path ScanBitmap() {
    const fs::path bmp = Folder() / "scan.bmp";
    if (!fs::exists(bmp))
        tawqi::picture::SavePicture(*tawqi::picture::LoadPicture(kScan), bmp.string());
    return bmp;
}

// The floor: the scan's rows, read once, encoded in bands of whole block rows on as many threads
// as the converter takes, each band by tjCompress2 with the converter's settings, the bands
// written out one after the other.
void BM_ScanFloor_TjCompress2InBands(benchmark::State& state) {
    const fs::path bmp = ScanBitmap(), jpg = Folder() / "scan-floor.jpg";
    std::ifstream in(bmp, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    const int width = 2480, height = 3508, pitch = (width * 3 + 3) / 4 * 4;
    const tawqi::bench::Rows rows{bytes.data() + 54, width, height, pitch, TJPF_BGR, true};
    double total = 0;
    int i = 0;
    for (auto _ : state) {
        const int q = QualityAt(i++, 25);
        const auto start = Clock::now();
        std::remove(jpg.c_str());
        tawqi::bench::BareEncode(rows, q, tawqi::bench::kShown, jpg);
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Report(state, total, scanFloorSeconds, true);
}

void BM_ScanConvertBMPtoJPG(benchmark::State& state) {
    const fs::path bmp = ScanBitmap(), jpg = Folder() / "scan.jpg";
    double total = 0;
    int i = 0;
    for (auto _ : state) {
        const auto q = std::int16_t(QualityAt(i++, 25));
        const auto start = Clock::now();
        std::remove(jpg.c_str());
        if (tawqi::imageutils::ConvertBMPtoJPG(bmp.c_str(), jpg.c_str(), -1, q, -1) != 1) {
            state.SkipWithError("the conversion failed");
            return;
        }
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Report(state, total, scanFloorSeconds, false);
}

BENCHMARK(BM_Floor_FwriteAndTjCompress2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SavePictureAndConvertBMPtoJPG)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ScanFloor_TjCompress2InBands)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ScanConvertBMPtoJPG)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
