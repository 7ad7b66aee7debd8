// SPDX-License-Identifier: Apache-2.0
#include "admin/ImportField.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>

namespace tawqi::admin::importer {

namespace {

bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

bool ValidDate(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!IsDigit(s[i])) return false;
    const int y = std::stoi(std::string(s.substr(0, 4)));
    const unsigned m = static_cast<unsigned>(std::stoi(std::string(s.substr(5, 2))));
    const unsigned d = static_cast<unsigned>(std::stoi(std::string(s.substr(8, 2))));
    return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m},
                                       std::chrono::day{d}}
        .ok();
}

// A field as a reason quotes it: the start of a long one, cut where a character starts, so
// that a list of a hundred problems stays readable whatever the fields hold.
std::string Shown(const std::string& text) {
    constexpr std::size_t kShown = 64;
    if (text.size() <= kShown) return text;
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

}  // namespace

std::optional<Value> Convert(const Column& col, const std::string& text, std::string& reason) {
    if (text.empty()) {
        if (col.required) {
            reason = "empty, but required";
            return std::nullopt;
        }
        return col.empty;
    }
    switch (col.type) {
        case Type::Int:
        case Type::Flag: {
            std::int64_t v = 0;
            const char* end = text.data() + text.size();
            const auto [p, ec] = std::from_chars(text.data(), end, v);
            const std::int64_t lo = col.type == Type::Flag ? 0 : col.lo;
            const std::int64_t hi = col.type == Type::Flag ? 1 : col.hi;
            if (ec != std::errc() || p != end) {
                reason = "\"" + Shown(text) + "\" is not a whole number";
                return std::nullopt;
            }
            if (v < lo || v > hi) {
                reason =
                    Shown(text) + " is outside " + std::to_string(lo) + " to " + std::to_string(hi);
                return std::nullopt;
            }
            return Value{v};
        }
        case Type::Real: {
            double v = 0;
            const char* end = text.data() + text.size();
            const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
                return IsDigit(ch) || ch == '.' || ch == '-' || ch == 'e' || ch == 'E' || ch == '+';
            });
            const auto [p, ec] = std::from_chars(text.data(), end, v);
            if (!plain || ec != std::errc() || p != end || !std::isfinite(v)) {
                reason = "\"" + Shown(text) + "\" is not a number";
                return std::nullopt;
            }
            return Value{v};
        }
        case Type::Date:
            if (!ValidDate(text)) {
                reason = "\"" + Shown(text) + "\" is not a date as YYYY-MM-DD";
                return std::nullopt;
            }
            return Value{text};
        case Type::Text:
            break;
    }
    // Stored and shown as written; line breaks and tabs are the only control characters an
    // address or a note may hold.
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if ((u < 0x20 && ch != '\n' && ch != '\r' && ch != '\t') || u == 0x7f) {
            reason = "holds a control character";
            return std::nullopt;
        }
    }
    if (col.required && (text.front() == ' ' || text.back() == ' ')) {
        reason = "has blanks around it";
        return std::nullopt;
    }
    return Value{text};
}

}  // namespace tawqi::admin::importer
