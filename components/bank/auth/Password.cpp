// SPDX-License-Identifier: Apache-2.0
#include "bank/auth/Password.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "bank/auth/Sodium.h"

namespace tawqi::bank::auth {

namespace {

// Interactive costs: about a tenth of a second and 64 MB per check on a desk machine.
constexpr unsigned long long kOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
// The same two costs go into HashPassword, the dummy hash and NeedsRehash, so changing them here
// moves all three together.
constexpr std::size_t kMem = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// A hash that no password matches, checked in place of a missing or malformed one. It is made
// of random salt and random output under the costs of a real hash, not by hashing: a check
// against it costs what a check of a known name costs, the first one in a process too.
std::string Base64(const unsigned char* bytes, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
                    '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size,
                      sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

const std::string& DummyHash() {
    static const std::string hash = [] {
        unsigned char salt[crypto_pwhash_SALTBYTES], output[32];
        randombytes_buf(salt, sizeof salt);
        randombytes_buf(output, sizeof output);
        return "$argon2id$v=19$m=" + std::to_string(kMem / 1024) + ",t=" + std::to_string(kOps) +
               ",p=1$" + Base64(salt, sizeof salt) + "$" + Base64(output, sizeof output);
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
    const bool wellFormed =
        storedHash.size() < crypto_pwhash_STRBYTES && storedHash.rfind("$argon2id$", 0) == 0;
    const std::string hash = wellFormed ? std::string(storedHash) : DummyHash();
    const bool match =
        crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    return wellFormed && match;
}

std::string DummyHashForChecks() {
    return DummyHash();
}

bool NeedsRehash(std::string_view storedHash) {
    StartSodium();
    const std::string hash(storedHash);
    // Nonzero covers other costs as well as a string libsodium cannot parse, so a malformed hash
    // answers true.
    return crypto_pwhash_str_needs_rehash(hash.c_str(), kOps, kMem) != 0;
}

}  // namespace tawqi::bank::auth
