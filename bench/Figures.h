// SPDX-License-Identifier: Apache-2.0
// How a bench reports a figure of its own beside its floor, measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

namespace tawqi::bench {

// The mean of `total` seconds over the iterations, in ms, and its ratio to `floor` (seconds)
// with the `target` ratio beside it, when there is a floor.
inline void ReportMean(benchmark::State& state, double total, double floor, double target) {
    const double mean = total / double(state.iterations());
    state.counters["ms"] = mean * 1000;
    if (floor > 0) {
        state.counters["x_floor"] = mean / floor;
        state.counters["target_x_floor"] = target;
    }
}

}  // namespace tawqi::bench
