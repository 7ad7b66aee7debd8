// SPDX-License-Identifier: Apache-2.0
// The compression step's file work, run on every move of the quality bar: SavePicture of the
// working picture and ConvertBMPtoJPG of the bitmap, beside the floor of the same work done
// bare: tjCompress2 of the same pixels and a plain fwrite of the same bitmap bytes. Both start
// as the step does, by deleting the two files (replacing a file by rename costs ext4 a flush).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "imageutils/ImageUtils.h"
#include "picture/Picture.h"
#include "win32/Win32.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kSource =
    (fs::path(TAWQI_TEST_DATA) / "pictures" / "signature-660x933.bmp").string();
constexpr int kQuality = 50;
constexpr double kTargetRatio = 1.5;

double floorSeconds = 0;

fs::path Folder() {
    return tawqi::win32::PrivateTempFolder();
}

void Report(benchmark::State& state, double seconds, bool isFloor) {
    const double mean = seconds / double(state.iterations());
    state.counters["ms"] = mean * 1000;
    if (isFloor) {
        floorSeconds = mean;
    } else if (floorSeconds > 0) {
        state.counters["x_floor"] = mean / floorSeconds;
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
    for (auto _ : state) {
        const auto start = Clock::now();
        std::remove(jpg.c_str());
        std::remove(bmp.c_str());
        FILE* f = std::fopen(bmp.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        unsigned long size = capacity;
        tjCompress2(tj, bytes.data() + 54, width, pitch, height, TJPF_BGR, &jpeg, &size, TJSAMP_444,
                    kQuality, TJFLAG_NOREALLOC | TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT);
        f = std::fopen(jpg.c_str(), "wb");
        std::fwrite(jpeg, 1, size, f);
        std::fclose(f);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(size);
    }
    tjFree(jpeg);
    tjDestroy(tj);
    Report(state, total, true);
}

void BM_SavePictureAndConvertBMPtoJPG(benchmark::State& state) {
    const auto pic = tawqi::picture::LoadPicture(kSource);
    const std::string bmp = (Folder() / "tempPic.bmp").string();
    const std::string jpg = (Folder() / "tempPic.jpg").string();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::remove(jpg.c_str());
        std::remove(bmp.c_str());
        tawqi::picture::SavePicture(*pic, bmp);
        if (tawqi::imageutils::ConvertBMPtoJPG(bmp.c_str(), jpg.c_str(), -1, kQuality, -1) != 1) {
            state.SkipWithError("the conversion failed");
            return;
        }
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Report(state, total, false);
}

BENCHMARK(BM_Floor_FwriteAndTjCompress2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SavePictureAndConvertBMPtoJPG)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
