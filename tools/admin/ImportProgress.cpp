// SPDX-License-Identifier: Apache-2.0
#include "admin/ImportProgress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace tawqi::admin::importer {

std::string Grouped(std::int64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), 1, ',');  // GCC 12 warns falsely on ","
    return digits;
}

std::string Rows(std::int64_t n) {
    return Grouped(n) + (n == 1 ? " row" : " rows");
}

std::string Clock(double seconds) {
    const auto s = static_cast<long long>(std::max(0.0, seconds) + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

void ProgressLine::Show(const std::string& what, std::int64_t rows, double fraction) {
    const auto now = std::chrono::steady_clock::now();
    if (what != current_) {
        if (!current_.empty()) err_ << "\n";
        current_ = what;
        fileStarted_ = now;
    }
    if (fraction < 0) {  // a step without a measure of its own: its name and size
        err_ << what << ": " << Rows(rows) << " ..." << std::flush;
        return;
    }
    if (fraction < 1.0 && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double spent = std::chrono::duration<double>(now - fileStarted_).count();
    err_ << "\r" << what << ": " << Rows(rows);
    if (spent >= 0.2)
        err_ << ", " << Grouped(static_cast<std::int64_t>(static_cast<double>(rows) / spent))
             << " rows/s";
    if (fraction > 0 && fraction < 1.0) err_ << ", " << Clock(spent / fraction - spent) << " left";
    err_ << "          " << std::flush;
}

void ProgressLine::End() {
    if (!current_.empty()) err_ << "\n";
}

}  // namespace tawqi::admin::importer
