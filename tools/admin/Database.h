// SPDX-License-Identifier: Apache-2.0
// The database a command works on: the embedded file in the data folder, or a server's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

#include "admin/Command.h"

namespace tawqi::bank::sql {
class Connection;
}

namespace tawqi::admin {

// `create`: init may make the file or the server's database ("created database ..." to `out`).
std::unique_ptr<bank::sql::Connection> Open(const Target& t, bool create, std::ostream& out);
// Every command but init works on a database at the newest schema.
std::unique_ptr<bank::sql::Connection> OpenCurrent(const Target& t, std::ostream& out);

// ---- what more than one command looks up ----

struct Account {
    std::int64_t id;
    std::string name;
};

// The account with this number in this currency, or a Failure.
Account FindAccount(bank::sql::Connection& c, const std::string& number, std::int64_t ccy);

inline constexpr std::int64_t kSignatureKind = 1;

// Written beside the target and renamed over it: FILE is either the old file or the whole new
// one, never a part. A Failure when it cannot be.
void WriteAtomically(const std::filesystem::path& file, const std::string& bytes);

}  // namespace tawqi::admin
