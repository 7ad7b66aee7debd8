// SPDX-License-Identifier: Apache-2.0
// What every stored version carries besides its bytes, made the same way by the bank object and
// the admin tool: the bytes' SHA-256 and the time it was stored.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tawqi::bank::auth {

// SHA-256 of the bytes, in lower-case hexadecimal.
std::string Sha256Hex(std::string_view bytes);

// Now, in UTC, ISO-8601 with milliseconds ("2026-12-22T15:04:05.123Z"): sorts as text in time
// order.
std::string UtcStamp();
std::string UtcStamp(std::chrono::system_clock::time_point at);

}  // namespace tawqi::bank::auth
