// SPDX-License-Identifier: Apache-2.0
// Merging a checked file into its table by the natural key: rows that differ are updated, new
// ones inserted, and with --full the rows the whole export no longer has are marked.
#include "admin/ImportRun.h"
#include "vb/Variant.h"

namespace tawqi::admin::importer {

// PostgreSQL checks a foreign key row by row, locking the row referred to each time: for a
// load that at least doubles a table (a new bank's first) that is most of its time. There
// the table's foreign keys are set aside for the insert and put back after it, which checks
// every row at once, in the same transaction. The table is then locked for readers until
// the commit, which a first load can afford and a nightly one never meets.
std::vector<std::pair<std::string, std::string>> Run::SetAsideForeignKeys(const Table& t,
                                                                          Stage& stage) {
    constexpr std::int64_t kBulkRows = 50'000;
    std::vector<std::pair<std::string, std::string>> keys;
    if (c_.engine() != sql::Engine::Postgres || stage.rows() < kBulkRows) return keys;
    const std::string target = t.target;
    if (sql::AsInt(c_.Query("SELECT COUNT(*) FROM " + target).rows.at(0).at(0)) * 2 >
        stage.rows())
        return keys;
    const Value table[] = {vb::LowerAscii(target)};
    for (const auto& row :
         c_.Query("SELECT quote_ident(conname), pg_get_constraintdef(oid) FROM pg_constraint "
                  "WHERE conrelid = to_regclass($1) AND contype = 'f' ORDER BY conname",
                  table)
             .rows) {
        keys.emplace_back(sql::AsText(row[0]), sql::AsText(row[1]));
        c_.Execute("ALTER TABLE " + target + " DROP CONSTRAINT " + keys.back().first);
    }
    return keys;
}

void Run::Merge(const Table& t, Stage& stage, const std::string& stamp, Stage* all) {
    ImportCounts counts;
    counts.what = t.what;
    counts.rows = (all ? *all : stage).rows();
    const std::string s = stage.name();

    // The natural key as the target holds it and as the stage does.
    std::vector<std::pair<std::string, std::string>> key;
    if (t.kind == ImportKind::Agents) {
        key = {{"Ag_MaId", "MaId"}, {"Ag_Key", "Ag_Key"}};
    } else {
        for (std::size_t k = 0; k < t.keyCount; ++k)
            key.emplace_back(t.columns[k].name, t.columns[k].name);
    }
    std::vector<std::string> values;  // the present columns that are not the key
    for (std::size_t i : stage.present()) {
        const std::string name = t.columns[i].name;
        if (i < t.keyCount) continue;
        values.push_back(name);
    }

    std::string on;
    for (std::size_t k = 0; k < key.size(); ++k)
        on += std::string(k ? " AND " : "") + t.target + "." + key[k].first + " = s." +
              key[k].second;

    // Rows that differ in a column the file has, or that come back after a full import
    // missed them.
    std::string set, differs;
    for (const auto& v : values) {
        set += (set.empty() ? "" : ", ") + v + " = s." + v;
        differs += (differs.empty() ? "" : " OR ") + std::string(t.target) + "." + v +
                   " IS DISTINCT FROM s." + v;
    }
    if (t.missingSince) {
        if (t.kind == ImportKind::Agents && !stage.Has("Ag_Enabled"))
            set += std::string(set.empty() ? "" : ", ") +
                   "Ag_Enabled = CASE WHEN Ag_MissingSince IS NOT NULL THEN 1 ELSE "
                   "Ag_Enabled END";
        set += std::string(set.empty() ? "" : ", ") + t.missingSince + " = NULL";
        differs += (differs.empty() ? "" : " OR ") + std::string(t.target) + "." +
                   t.missingSince + " IS NOT NULL";
    }
    // The digest of what the import writes goes with it.
    const std::string digest = stage.digest() ? std::string(", ") + t.feedDigest : "";
    if (stage.digest()) set += digest + " = s.Digest";
    if (!set.empty())
        counts.updated = c_.Execute("UPDATE " + std::string(t.target) + " SET " + set +
                                    " FROM " + s + " s WHERE " + on + " AND (" + differs + ")");

    std::string into, select, exists;
    for (std::size_t k = 0; k < key.size(); ++k) {
        into += (k ? ", " : "") + key[k].first;
        select += (k ? ", s." : "s.") + key[k].second;
        exists += std::string(k ? " AND " : "") + "t." + key[k].first + " = s." + key[k].second;
    }
    for (const auto& v : values) {
        into += ", " + v;
        select += ", s." + v;
    }
    if (stage.digest()) {
        into += digest;
        select += ", s.Digest";
    }
    const auto restore = SetAsideForeignKeys(t, stage);
    // New rows get their ids in the file's order. SQLite's stage is in that order already (its
    // rows went in line by line, and the agents' table of ids was made by scanning it), so it
    // is read as it lies instead of sorted, which would take memory of the file's size.
    const char* inFileOrder =
        c_.engine() == sql::Engine::Sqlite ? " ORDER BY s.rowid" : " ORDER BY s.Line";
    counts.inserted = c_.Execute("INSERT INTO " + std::string(t.target) + " (" + into +
                                 ") SELECT " + select + " FROM " + s +
                                 " s WHERE NOT EXISTS "
                                 "(SELECT 1 FROM " +
                                 t.target + " t WHERE " + exists + ")" + inFileOrder);
    for (const auto& [name, definition] : restore)
        c_.Execute("ALTER TABLE " + std::string(t.target) + " ADD CONSTRAINT " + name + " " +
                   definition);
    // Rows equal to the file but without its digest (written before digests were kept, or
    // changed and changed back by someone else) get it, and are passed over next time.
    if (stage.digest() && stage.rows() > counts.inserted + counts.updated)
        c_.Execute("UPDATE " + std::string(t.target) + " SET " + digest.substr(2) +
                   " = s.Digest FROM " + s + " s WHERE " + on + " AND " + t.target + "." +
                   t.feedDigest + " IS DISTINCT FROM s.Digest");
    counts.unchanged = counts.rows - counts.inserted - counts.updated;

    if (t.kind == ImportKind::Currencies && defaultCurrency_) {
        const Value code[] = {*defaultCurrency_};
        counts.updated += c_.Execute(
            "UPDATE ORV_Currency SET Cy_IsDefault = 0 WHERE Cy_IsDefault = 1 AND Cy_Code <> $1",
            code);
    }

    if (options_.full && t.missingSince) {
        // Rows the whole export no longer has keep their signatures; they are only marked. The
        // export's rows are all in `all` when the stage has only those that differ.
        if (all && t.kind == ImportKind::Agents) JoinAccountIds(*all);
        const std::string whole = all ? all->name() : s;
        std::string keyCols;
        for (std::size_t k = 0; k < key.size(); ++k)
            keyCols += (k ? ", " : "") + key[k].second;
        c_.Execute("CREATE INDEX " + whole + "_key ON " + whole + " (" + keyCols + ")");
        std::string mark = std::string(t.missingSince) + " = $1";
        if (t.kind == ImportKind::Agents) mark += ", Ag_Enabled = 0";
        const Value when[] = {stamp};
        counts.closed = c_.Execute(
            "UPDATE " + std::string(t.target) + " SET " + mark + " WHERE " + t.missingSince +
                " IS NULL" + (t.kind == ImportKind::Agents ? " AND Ag_Key IS NOT NULL" : "") +
                " AND NOT EXISTS (SELECT 1 FROM " + whole + " s WHERE " + on + ")",
            when);
    }
    result_.counts.push_back(counts);
}

}  // namespace tawqi::admin::importer
