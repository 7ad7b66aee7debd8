// SPDX-License-Identifier: Apache-2.0
#include "bank/auth/Password.h"

#include <sodium.h>

#include <stdexcept>

#include "bank/auth/Sodium.h"

namespace tawqi::bank::auth {

namespace {

// Interactive costs: about a tenth of a second and 64 MB per check on a desk machine.
constexpr unsigned long long kOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
// The same two costs go into HashPassword, the dummy hash and NeedsRehash, so changing them here
// moves all three together.
constexpr std::size_t kMem = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// A hash that no password matches, checked in place of a missing or malformed one.
const std::string& DummyHash() {
    // Made on first use from random bytes that are wiped afterwards, then shared by later calls;
    // the language makes this one-time start thread-safe.
    static const std::string hash = [] {
        char out[crypto_pwhash_STRBYTES];
        unsigned char random[16];
        randombytes_buf(random, sizeof random);
        if (crypto_pwhash_str(out, reinterpret_cast<const char*>(random), sizeof random, kOps,
                              kMem) != 0)
            throw std::runtime_error("out of memory while hashing a password");
        sodium_memzero(random, sizeof random);
        return std::string(out);
    }();
    return hash;
}

}  // namespace

void StartSodium() {
    // sodium_init answers 1 when the library is already running, so only a negative result is a
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

std::string HashPassword(std::string_view password) {
    StartSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOps, kMem,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return out;
}

bool VerifyPassword(std::string_view password, std::string_view storedHash) {
    StartSodium();
    // A usable hash leaves room for the closing NUL within crypto_pwhash_STRBYTES and names
    // Argon2id; an empty string fails the second test.
    const bool wellFormed = storedHash.size() < crypto_pwhash_STRBYTES &&
                            storedHash.rfind("$argon2id$", 0) == 0;
    const std::string hash = wellFormed ? std::string(storedHash) : DummyHash();
    const bool match =
        crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    // Both parts count: the check against the dummy hash is run for its time alone.
    return wellFormed && match;
}

bool NeedsRehash(std::string_view storedHash) {
    StartSodium();
    const std::string hash(storedHash);
    // Nonzero covers other costs as well as a string libsodium cannot parse, so a malformed hash
    // answers true.
    return crypto_pwhash_str_needs_rehash(hash.c_str(), kOps, kMem) != 0;
}

}  // namespace tawqi::bank::auth
