// SPDX-License-Identifier: Apache-2.0
// Operators' passwords: stored only as Argon2id hashes (libsodium's string form, which carries
// its own salt and cost), checked in constant time.
#pragma once

#include <string>
#include <string_view>

namespace tawqi::bank::auth {

// The hash to store for a new password. Throws std::runtime_error when memory runs out.
std::string HashPassword(std::string_view password);

// Whether the password matches the stored hash. Takes as long for a malformed or missing hash as
// for a real one, so that a caller can run it for unknown logins too.
bool VerifyPassword(std::string_view password, std::string_view storedHash);

// The hash an unknown name is checked against: its costs, for the tests that compare them.
std::string DummyHashForChecks();

// Whether a stored hash was made with weaker costs than HashPassword uses today.
bool NeedsRehash(std::string_view storedHash);

}  // namespace tawqi::bank::auth
