// SPDX-License-Identifier: Apache-2.0
// The floor of a JPEG encode with the converter's settings: bare tjCompress2 of rows in memory,
// written to a file. A picture as large as a scan is encoded as the converter may: in bands of
// whole block rows, one thread a band, each band a JPEG of its own (the joining is the
// converter's work, not the floor's).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <turbojpeg.h>

namespace tawqi::bench {

// The converter's settings for a JPEG that is shown and stored, and for the reduction's
// intermediate, which is decoded again straight away. Chroma is at full resolution in both.
constexpr int kShown = TJFLAG_ACCURATEDCT, kIntermediate = TJFLAG_FASTDCT;

struct Rows {
    const unsigned char* data;  // the first row in memory
    int width, height, pitch, format;
    bool bottomUp;  // the first row in memory is the picture's last, as in a bitmap file
};

inline void BareEncode(const Rows& px, int quality, int flags, const std::filesystem::path& out) {
    const int threads = int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    const int bands = std::int64_t(px.width) * px.height >= 2'000'000 ? threads : 1;
    const int bandRows = ((px.height + bands - 1) / bands + 7) / 8 * 8;
    std::vector<unsigned char*> jpeg(std::size_t(bands), nullptr);
    std::vector<unsigned long> size(std::size_t(bands), 0);
    auto band = [&](int b) {
        thread_local tjhandle tj = tjInitCompress();
        const int top = b * bandRows, rows = std::min(bandRows, px.height - top);
        if (rows <= 0) return;
        const int first = px.bottomUp ? px.height - top - rows : top;
        tjCompress2(tj, px.data + std::size_t(first) * std::size_t(px.pitch), px.width, px.pitch,
                    rows, px.format, &jpeg[std::size_t(b)], &size[std::size_t(b)], TJSAMP_444,
                    quality, flags | (px.bottomUp ? TJFLAG_BOTTOMUP : 0));
    };
    std::vector<std::thread> helpers;
    for (int b = 1; b < bands; ++b) helpers.emplace_back(band, b);
    band(0);
    for (std::thread& h : helpers) h.join();
    FILE* f = std::fopen(out.c_str(), "wb");
    for (int b = 0; b < bands; ++b) {
        if (f != nullptr) std::fwrite(jpeg[std::size_t(b)], 1, size[std::size_t(b)], f);
        tjFree(jpeg[std::size_t(b)]);
    }
    if (f != nullptr) std::fclose(f);
}

}  // namespace tawqi::bench
