// SPDX-License-Identifier: Apache-2.0
// Pixel work shared out among threads in bands of rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace tawqi::picture {

// How many threads a pass over `pixels` pixels is worth: one per half a million, at most 8 and
// no more than there are cores.
inline int BandThreads(std::int64_t pixels) {
    const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
    return int(std::clamp<std::int64_t>(std::min(cores, pixels / 500'000), 1, 8));
}

// Runs rows(from, to) over [0, count) in `threads` contiguous bands at once, the first on this
// thread. A band no thread could be started for is run here too. `rows` must not throw.
template <class Rows>
void InBands(int count, int threads, Rows rows) {
    const int band = (count + std::max(1, threads) - 1) / std::max(1, threads);
    if (band <= 0 || band >= count) {
        if (count > 0) rows(0, count);
        return;
    }
    std::vector<std::thread> helpers;
    int done = band;
    try {
        for (; done < count; done += band)
            helpers.emplace_back(rows, done, std::min(count, done + band));
    } catch (const std::system_error&) {
    }
    rows(0, band);
    if (done < count) rows(done, count);
    for (std::thread& h : helpers) h.join();
}

}  // namespace tawqi::picture
