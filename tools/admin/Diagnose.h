// SPDX-License-Identifier: Apache-2.0
// tawqi-admin diagnose: what the administrator's tool would use, and where each value comes from.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace tawqi::admin {

// `server` empty for the embedded engine. Returns kExitOk when the database opens, else
// kExitFailure.
int DiagnoseCommand(const std::string& server, const std::string& database,
                    std::span<const std::string> rest, std::ostream& out);

}  // namespace tawqi::admin
