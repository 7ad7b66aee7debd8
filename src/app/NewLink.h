// SPDX-License-Identifier: Apache-2.0
// Which database server and database the bank connection opens.
#pragma once

#include <string>
#include <vector>

#include "vb/Variant.h"

namespace tawqi {

// Reads the pair from the store that counts (the settings file beside the program or the
// per-user registry), follows the administrator's redirection file on the server's share, and
// tells the operator when it moved them. Writes the database into `database` and returns the
// server. Nothing that fails here stops the start: a failing step keeps its empty result.
vb::Variant ApplyConnectionLink(std::string& database);

// The same reading without a write or a message, for the desk's diagnosis: each value with the
// place it came from.
struct ConnectionSource {
    std::string value;
    std::string from;  // a file, "the clerk's registry key", "the redirection file" or "default"
    bool locked = false;
};
struct ConnectionReading {
    ConnectionSource server, database, useIni;
    std::string registryServer, registryDatabase;  // the clerk's own store, as it stands
    bool registryCounts = false;
    std::string linkFile, linkEntry;  // the redirection file looked in, and its entry
};
ConnectionReading ReadConnection();

}  // namespace tawqi
