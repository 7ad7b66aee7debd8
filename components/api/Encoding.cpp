// SPDX-License-Identifier: Apache-2.0
#include "Encoding.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "vb/Variant.h"

namespace tawqi::api {

namespace {

// Code points of the bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0679, 0x2039, 0x0152, 0x0686, 0x0698, 0x0688,  // 88
    0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x06A9, 0x2122, 0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA,  // 98
    0x00A0, 0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F,  // B8
    0x06C1, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627,  // C0
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F,  // C8
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7,  // D0
    0x0637, 0x0638, 0x0639, 0x063A, 0x0640, 0x0641, 0x0642, 0x0643,  // D8
    0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A, 0x00EE, 0x00EF,  // E8
    0x064B, 0x064C, 0x064D, 0x064E, 0x00F4, 0x064F, 0x0650, 0x00F7,  // F0
    0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2,  // F8
};

}  // namespace

std::string DecodeWindows1256(std::string_view bytes) {
    std::string out;
    // Two bytes per input byte cover the Arabic letters; code points from 0x0800 up, such as
    // 0x20AC, take three, and the string then grows by itself.
    out.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        // Where plain char is signed, 0xC7 would be negative, pass the ASCII test and never reach
        // the table.
        const auto u = static_cast<std::uint8_t>(b);
        // Byte 0xC7 takes entry 0x47 (71), which is U+0627, and is appended as D8 A7.
        if (u < 0x80)
            out += b;
        else
            vb::AppendUtf8(out, kHighHalf[u - 0x80]);
    }
    return out;
}

std::optional<std::string> EncodeWindows1256(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        const std::size_t n = vb::DecodeUtf8(utf8, i, c);
        // Stopping here also keeps the loop finite, as a length of 0 would not move i.
        if (n == 0) return std::nullopt;
        i += n;
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // The table is searched backwards from value to index: U+0627 stops at k = 71, giving byte
        // 0x80 + 71 = 0xC7.
        std::size_t k = 0;
        while (k < kHighHalf.size() && kHighHalf[k] != c) ++k;
        // One character without an entry, such as U+0660, refuses the whole text, so callers never
        // get a shortened one.
        if (k == kHighHalf.size()) return std::nullopt;
        out += static_cast<char>(0x80 + k);
    }
    return out;
}

FileEncoding EncodingOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields no bytes here, not an error.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // rfind from position 0 tests only the start. The bytes C7 E1 fail both tests, since E1 cannot
    // continue a sequence begun by C7.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0 || vb::IsValidUtf8(bytes)) return FileEncoding::Utf8;
    return FileEncoding::Windows1256;
}

}  // namespace tawqi::api
