// SPDX-License-Identifier: Apache-2.0
// What every command of tawqi-admin shares: the database it works on, the two ways it fails, and
// the form of its handler; and the handlers, which the table of commands in Admin.cpp names.
#pragma once

#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>

#include "admin/Admin.h"  // the exit statuses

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
    std::ostream* warnings = nullptr;  // where a weak link to the server is named
};

// A command's own arguments, after its name.
using Args = std::span<const std::string>;

// Runs one command: passwords are read from `in`, results go to `out`, messages to `err`.
// Returns kExitOk, kExitUsage or kExitFailure, or throws UsageError, Failure or another error.
using CommandHandler = int (*)(const Target& t, Args args, std::istream& in, std::ostream& out,
                               std::ostream& err);

namespace command {

int Init(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
int Schema(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
int Demo(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
// The clerks and the roles.
int User(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
int Grant(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
int Revoke(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
// The bank's own values.
int Set(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
int Get(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
int Bank(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
int Branch(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
// The stored signatures.
int Signatures(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
int Verify(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
int Audit(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
int Diagnose(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
int Export(const Target&, Args, std::istream&, std::ostream&, std::ostream&);
// The core banking system's exports.
int Import(const Target&, Args, std::istream&, std::ostream&, std::ostream&);

}  // namespace command

}  // namespace tawqi::admin
