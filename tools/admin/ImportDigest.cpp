// SPDX-License-Identifier: Apache-2.0
// The digests of the accounts and agents as the import last wrote them, kept in the rows
// themselves: a nightly export that changed one row in a hundred is staged and compared only in
// those rows. Anything else that changes a row forgets its digest (the schema's triggers), so
// such a row is compared in full again; what a full export no longer has is still found from
// the keys of every row.
#include "admin/ImportRun.h"

namespace tawqi::admin::importer {

bool Run::HasDigests(const Table& t) {
    if (!t.feedDigest) return false;
    return !c_.Query("SELECT 1 FROM " + std::string(t.target) + " WHERE " + t.feedDigest +
                     " IS NOT NULL LIMIT 1")
                .rows.empty();
}

// The lines whose row is new, comes back, or differs from the digest kept, each with where it
// starts in the file and its digest: a table of them, by its name.
std::string Run::ChangedLines(const Table& t, Stage& keys) {
    const std::string changed = keys.name() + "_changed";
    c_.Execute("DROP TABLE IF EXISTS " + changed);
    c_.Execute("CREATE TEMP TABLE " + changed + " (Line " +
               (c_.engine() == sql::Engine::Sqlite ? "INTEGER" : "BIGINT") +
               " PRIMARY KEY, FileOffset BIGINT NOT NULL, Digest BIGINT NOT NULL)");
    // The target's rows as the stage's rows name them: the agents by their account's key.
    const std::string s = keys.name();
    const std::string join =
        t.kind == ImportKind::Accounts
            ? " LEFT JOIN ORV_Master t ON t.Ma_AcNum = s.Ma_AcNum AND t.Ma_Ccy = s.Ma_Ccy"
            : " LEFT JOIN ORV_Master m ON m.Ma_AcNum = s.Ag_AcNum AND m.Ma_Ccy = s.Ag_Ccy"
              " LEFT JOIN ORV_Agent t ON t.Ag_MaId = m.Ma_Id AND t.Ag_Key = s.Ag_Key";
    const std::string digest = std::string("t.") + t.feedDigest;
    c_.Execute("INSERT INTO " + changed + " SELECT s.Line, s.FileOffset, s.Digest FROM " + s +
               " s" + join + " WHERE " + digest + " IS NULL OR " + digest + " <> s.Digest OR t." +
               t.missingSince + " IS NOT NULL");
    if (c_.engine() == sql::Engine::Postgres) c_.Execute("ANALYZE " + changed);
    return changed;
}

}  // namespace tawqi::admin::importer
