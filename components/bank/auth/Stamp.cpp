// SPDX-License-Identifier: Apache-2.0
#include "bank/auth/Stamp.h"

#include <dlfcn.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "bank/auth/Sodium.h"

namespace tawqi::bank::auth {

namespace {

// libcrypto's digest, which uses the processor's SHA instructions: every save and every fetch of
// a signature hashes the picture, six times faster than libsodium's portable code here. Opened
// at the first hash rather than with the program, whose start-up does not need it; libsodium's
// gives the same digest where it cannot be opened.
struct Crypto {
    using Md = const void* (*)();
    using Digest = int (*)(const void*, std::size_t, unsigned char*, unsigned int*, const void*,
                           void*);
    Md sha256 = nullptr;
    Digest digest = nullptr;
};

const Crypto& LibCrypto() {
    static const Crypto crypto = [] {
        Crypto c;
        if (void* handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL)) {
            c.sha256 = reinterpret_cast<Crypto::Md>(::dlsym(handle, "EVP_sha256"));
            c.digest = reinterpret_cast<Crypto::Digest>(::dlsym(handle, "EVP_Digest"));
        }
        return c;
    }();
    return crypto;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    StartSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    const Crypto& crypto = LibCrypto();
    if (crypto.sha256 && crypto.digest) {
        unsigned int length = 0;
        if (crypto.digest(bytes.data(), bytes.size(), digest, &length, crypto.sha256(), nullptr) !=
                1 ||
            length != sizeof digest)
            throw std::runtime_error("SHA-256 failed");
    } else {
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size());
    }
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string UtcStamp() { return UtcStamp(std::chrono::system_clock::now()); }

std::string UtcStamp(std::chrono::system_clock::time_point now) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

}  // namespace tawqi::bank::auth
