// SPDX-License-Identifier: Apache-2.0
// Text of profile files written on Arabic Windows: the ANSI code page there is Windows-1256,
// while the program works in UTF-8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tawqi::api {

// Windows-1256 bytes to UTF-8; bytes below 0x80 are ASCII.
std::string DecodeWindows1256(std::string_view bytes);

// UTF-8 to Windows-1256; nothing when a character has no place in the code page (or the text
// is not UTF-8).
std::optional<std::string> EncodeWindows1256(std::string_view utf8);

enum class FileEncoding { Utf8, Windows1256 };

// What a profile file is written in: UTF-8 when it starts with a byte order mark or is valid
// UTF-8 as a whole (so a missing, empty or plain ASCII file is UTF-8), Windows-1256 otherwise.
FileEncoding EncodingOf(const std::filesystem::path& file);

}  // namespace tawqi::api
