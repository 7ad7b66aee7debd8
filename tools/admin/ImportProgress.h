// SPDX-License-Identifier: Apache-2.0
// The import's figures as the tool shows them, and its progress on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace tawqi::admin::importer {

// 1234567 as "1,234,567".
std::string Grouped(std::int64_t n);
// "1 row", "1,500 rows".
std::string Rows(std::int64_t n);
// Seconds as minutes and seconds, "12:05".
std::string Clock(double seconds);

// One line for each file read and each merge, written over in place at most five times a
// second, with the rows, their rate and the time left.
class ProgressLine {
public:
    ProgressLine(std::ostream& err, std::chrono::steady_clock::time_point started)
        : err_(err), last_(started - std::chrono::seconds(1)), fileStarted_(started) {}

    // As ImportProgress has it.
    void Show(const std::string& what, std::int64_t rows, double fraction);
    // Ends the line shown, if there is one, before anything else is written.
    void End();

private:
    std::ostream& err_;
    std::chrono::steady_clock::time_point last_;
    std::chrono::steady_clock::time_point fileStarted_;
    std::string current_;
};

}  // namespace tawqi::admin::importer
