// SPDX-License-Identifier: Apache-2.0
// export: one stored signature written to a file, byte for byte.
#include "admin/Command.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "admin/CommandLine.h"
#include "admin/Database.h"
#include "bank/auth/Stamp.h"
#include "bank/sql/Sql.h"

namespace tawqi::admin {

namespace sql = bank::sql;
namespace fs = std::filesystem;
using sql::Value;

namespace command {

int Export(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream& err) {
    // --force is the only option without a value.
    std::vector<std::string> rest(args.begin(), args.end());
    const auto force = std::find(rest.begin(), rest.end(), "--force");
    const bool overwrite = force != rest.end();
    if (overwrite) rest.erase(force);
    const CommandArgs a = ParseCommandArgs(rest, {"--agent", "--version"});
    ExpectPositional(a, 3, "export ACNUM CCY [--agent ID] [--version V] [--force] FILE");
    const std::int64_t ccy = IntArg(a.positional[1], "the currency", 0, 2'147'483'647);
    std::int64_t agent = 0;
    if (const auto* ag = a.Option("--agent")) agent = IntArg(*ag, "--agent", 0, INT64_MAX);
    std::optional<std::int64_t> version;
    if (const auto* v = a.Option("--version")) version = IntArg(*v, "--version", 1, INT64_MAX);
    const fs::path file = a.positional[2];
    std::error_code exists;
    if (!overwrite && fs::symlink_status(file, exists).type() != fs::file_type::not_found)
        throw Failure(file.string() + " exists already; nothing was written (--force replaces it)");

    auto c = OpenCurrent(t, out);
    const Account account = FindAccount(*c, a.positional[0], ccy);
    std::string sqlText =
        "SELECT Sg_Data, Sg_Version, Sg_Sha256 FROM ORV_Signature "
        "WHERE Sg_MaId = $1 AND Sg_AgId = $2 AND Sg_Kind = $3";
    std::vector<Value> params{account.id, agent, kSignatureKind};
    if (version) {
        sqlText += " AND Sg_Version = $4";
        params.emplace_back(*version);
    }
    sqlText += " ORDER BY Sg_Version DESC LIMIT 1";
    const auto r = c->Query(sqlText, params);
    if (r.rows.empty())
        throw Failure("no stored signature for " +
                      std::string(agent ? "agent " + std::to_string(agent) : "the holder") +
                      (version ? ", version " + std::to_string(*version) : std::string()));
    const auto* blob = std::get_if<sql::Blob>(&r.rows[0][0]);
    if (!blob) throw Failure("the stored signature is not held as bytes");
    WriteAtomically(file, blob->bytes);
    out << "wrote " << blob->bytes.size() << " bytes ("
        << (agent ? "agent " + std::to_string(agent) : std::string("holder")) << ", version "
        << sql::AsText(r.rows[0][1]) << ") to " << file.string() << "\n";
    if (bank::auth::Sha256Hex(blob->bytes) != sql::AsText(r.rows[0][2])) {
        err << "tawqi-admin: the stored bytes do not match their recorded sha256; the file holds"
               " what is stored, which was damaged after it was saved\n";
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace command

}  // namespace tawqi::admin
