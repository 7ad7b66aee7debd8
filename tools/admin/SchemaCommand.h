// SPDX-License-Identifier: Apache-2.0
// tawqi-admin schema: the SQL that init runs, printed for the bank's DBA to read or run by hand.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace tawqi::admin {

// `server`: the command line named a server, so the engine is PostgreSQL unless --engine says
// otherwise. Needs no database and opens none. Returns kExitOk or kExitUsage.
int SchemaCommand(bool server, std::span<const std::string> args, std::ostream& out,
                  std::ostream& err);

}  // namespace tawqi::admin
