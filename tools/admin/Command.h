// SPDX-License-Identifier: Apache-2.0
// What every command of tawqi-admin shares: the database it works on and the two ways it fails.
#pragma once

#include <stdexcept>
#include <string>

namespace tawqi::admin {

// Said with the hint to --help; the exit status is kExitUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Said as it is; the exit status is kExitFailure.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Target {
    std::string server;  // empty: the embedded file (a local server is stored so)
    std::string database;
};

}  // namespace tawqi::admin
