// SPDX-License-Identifier: Apache-2.0
// Checking a staged file: keys repeated within it, and rows that name what is not there.
#include <algorithm>

#include "admin/ImportRun.h"

namespace tawqi::admin::importer {

// Rows whose key an earlier row of the file has already: listed, and taken out. One pass over
// the staged rows finds them all, each with the first line of its key.
void Run::Duplicates(const Table& t, Stage& stage, const fs::path& file, const RepeatFilter* seen) {
    std::string key, present, column;
    for (std::size_t k = 0; k < t.keyCount; ++k) {
        key += std::string(k ? ", " : "") + t.columns[k].name;
        present += std::string(k ? " AND " : "") + t.columns[k].name + " IS NOT NULL";
        column += std::string(k ? "+" : "") + t.columns[k].name;
    }
    const std::string s = stage.name(), repeated = s + "_repeated";
    // A stage of keys has a digest of each: only the rows whose digest the reading saw twice, or
    // failing that another row shares, few or none, are sorted by their key.
    const std::string suspects = s + "_suspects";
    if (seen && seen->suspects()) {
        const std::vector<std::int64_t>& hashes = *seen->suspects();
        if (hashes.empty()) return;
        c_.Execute("DROP TABLE IF EXISTS " + suspects);
        c_.Execute("CREATE TEMP TABLE " + suspects + " (KeyHash BIGINT NOT NULL)");
        constexpr std::size_t kPerStatement = 500;
        for (std::size_t at = 0; at < hashes.size(); at += kPerStatement) {
            const std::size_t n = std::min(kPerStatement, hashes.size() - at);
            std::string insert = "INSERT INTO " + suspects + " (KeyHash) VALUES ";
            std::vector<Value> values;
            for (std::size_t i = 0; i < n; ++i) {
                insert += (i ? ", ($" : "($") + std::to_string(i + 1) + ")";
                values.emplace_back(hashes[at + i]);
            }
            c_.Execute(insert, values);
        }
        present += " AND KeyHash IN (SELECT KeyHash FROM " + suspects + ")";
    } else if (stage.keys()) {
        present +=
            " AND KeyHash IN (SELECT KeyHash FROM " + s + " GROUP BY KeyHash HAVING COUNT(*) > 1)";
    }
    c_.Execute("DROP TABLE IF EXISTS " + repeated);
    c_.Execute("CREATE TEMP TABLE " + repeated +
               " AS SELECT Line, First FROM (SELECT Line, "
               "MIN(Line) OVER (PARTITION BY " +
               key + ") AS First FROM " + s + " WHERE " + present + ") k WHERE Line > First");
    const auto listed = c_.Query("SELECT Line, First FROM " + repeated + " ORDER BY Line LIMIT " +
                                 std::to_string(kMaxListedProblems));
    c_.Execute("DROP TABLE IF EXISTS " + suspects);
    if (listed.rows.empty()) {
        c_.Execute("DROP TABLE " + repeated);
        return;
    }
    for (const auto& row : listed.rows)
        Problem(file, sql::AsInt(row[0]), column,
                "the same key as line " + std::to_string(sql::AsInt(row[1])));
    const std::int64_t all =
        sql::AsInt(c_.Query("SELECT COUNT(*) FROM " + repeated).rows.at(0).at(0));
    result_.problemCount += all - static_cast<std::int64_t>(listed.rows.size());
    c_.Execute("DELETE FROM " + s + " WHERE Line IN (SELECT Line FROM " + repeated + ")");
    c_.Execute("DROP TABLE " + repeated);
}

// Rows that name something that is not there are listed and taken out of the merge, so
// that what refers to them is checked on its own and the list says only what is wrong.
// The account key becomes the account's id, which the agents' key is made of: a new table
// joined at once, far cheaper than updating every staged row.
void Run::JoinAccountIds(Stage& stage) {
    const std::string s = stage.name();
    c_.Execute("CREATE TEMP TABLE " + s + "_ids AS SELECT m.Ma_Id AS MaId, s.* FROM " + s +
               " s LEFT JOIN ORV_Master m ON m.Ma_AcNum = s.Ag_AcNum AND m.Ma_Ccy = "
               "s.Ag_Ccy");
    c_.Execute("DROP TABLE " + s);
    c_.Execute("ALTER TABLE " + s + "_ids RENAME TO " + s);
    if (c_.engine() == sql::Engine::Postgres) c_.Execute("ANALYZE " + s);
}

void Run::Check(const Table& t, Stage& stage, const fs::path& file) {
    if (t.kind == ImportKind::Agents) JoinAccountIds(stage);
    for (const Reference& ref : t.references) {
        if (!std::all_of(ref.columns.begin(), ref.columns.end(),
                         [&](const char* col) { return stage.Has(col); }))
            continue;
        std::string match, shown, present;
        for (std::size_t i = 0; i < ref.columns.size(); ++i) {
            match += std::string(i ? " AND " : "") + "r." + ref.refColumns[i] + " = s." +
                     ref.columns[i];
            shown += std::string(i ? ", " : "") + "s." + ref.columns[i];
            present += std::string(i ? " AND " : "") + "s." + ref.columns[i] + " IS NOT NULL";
        }
        // The agents' accounts are found already.
        const std::string where =
            t.kind == ImportKind::Agents
                ? std::string(" WHERE s.MaId IS NULL")
                : " WHERE " + present + " AND NOT EXISTS (SELECT 1 FROM " + ref.table +
                      " r WHERE " + match + ")";
        const auto bad = c_.Query("SELECT s.Line, " + shown + " FROM " + stage.name() + " s" +
                                  where + " ORDER BY s.Line LIMIT " +
                                  std::to_string(kMaxListedProblems));
        if (bad.rows.empty()) continue;
        for (const auto& row : bad.rows) {
            std::string value;
            for (std::size_t i = 1; i < row.size(); ++i)
                value += (i > 1 ? " in currency " : " ") + sql::AsText(row[i]);
            Problem(file, sql::AsInt(row[0]), ref.columns[0], ref.reason + value);
        }
        const std::int64_t all = sql::AsInt(
            c_.Query("SELECT COUNT(*) FROM " + stage.name() + " s" + where).rows.at(0).at(0));
        result_.problemCount += all - static_cast<std::int64_t>(bad.rows.size());
        c_.Execute("DELETE FROM " + stage.name() + " WHERE Line IN (SELECT s.Line FROM " +
                   stage.name() + " s" + where + ")");
    }
}

}  // namespace tawqi::admin::importer
