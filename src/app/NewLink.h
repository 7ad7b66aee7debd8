// SPDX-License-Identifier: Apache-2.0
// Which database server and database the bank connection opens.
#pragma once

#include <string>

#include "vb/Variant.h"

namespace tawqi {

// Reads the pair from the store that counts (the settings file beside the program or the
// per-user registry), follows the administrator's redirection file on the server's share, and
// tells the operator when it moved them. Writes the database into `database` and returns the
// server. Nothing that fails here stops the start: a failing step keeps its empty result.
vb::Variant ApplyConnectionLink(std::string& database);

}  // namespace tawqi
