// SPDX-License-Identifier: Apache-2.0
// tawqi-admin: sets up and looks after the central database (schema, demo bank, operators,
// system values, stored signatures). The whole tool is this one call, so tests run it in-process.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

namespace tawqi::bank::sql {
class Connection;
}

namespace tawqi::admin {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFailure = 2;

// Runs one command line (without the program's name). Passwords are read from `in`, one line
// each; when `in` is the process's standard input on a terminal they are asked for without
// echo. Results go to `out`, messages to `err`. Returns kExitOk, kExitUsage or kExitFailure.
int RunAdmin(std::span<const std::string> args, std::istream& in, std::ostream& out,
             std::ostream& err);

struct DemoOptions {
    std::int64_t accounts = 5000;
};

struct DemoSummary {
    std::int64_t accounts = 0;
    std::int64_t agents = 0;
    std::int64_t oldNumbers = 0;
    std::int64_t signatures = 0;  // stored versions, holders' and agents'
    std::string operatorAccount;  // the demo operator's own account number
};

// Loads the demo bank into a migrated, empty database in one transaction, with the demo
// operator "demo" whose password hash is given. Throws std::runtime_error or sql::Error.
DemoSummary LoadDemoBank(bank::sql::Connection& c, const DemoOptions& options,
                         const std::string& operatorPasswordHash);

}  // namespace tawqi::admin
