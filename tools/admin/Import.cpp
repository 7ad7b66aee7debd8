// SPDX-License-Identifier: Apache-2.0
// Each file is read into a staging table of its own (PostgreSQL: COPY; SQLite: one cached
// INSERT), checked against the lists it refers to, and merged into its table by its natural
// key with a few set statements, so that the same work runs on both engines and a file read
// twice changes nothing.
#include "admin/Import.h"

#include <algorithm>
#include <stdexcept>

#include "admin/ImportRun.h"
#include "bank/auth/Stamp.h"

namespace tawqi::admin::importer {

ImportResult Run::Go() {
    std::vector<const ImportFile*> files;
    for (const ImportFile& f : options_.files) files.push_back(&f);
    std::stable_sort(files.begin(), files.end(), [](const ImportFile* a, const ImportFile* b) {
        return a->kind < b->kind;
    });
    for (std::size_t i = 1; i < files.size(); ++i)
        if (files[i]->kind == files[i - 1]->kind)
            throw std::invalid_argument(std::string("two files of ") +
                                        TableOf(files[i]->kind).what);

    // The accounts and agents whose digests an import has written are read first by their keys
    // and digests only; each is read again, for the rows that differ, when its turn comes.
    std::vector<std::unique_ptr<Stage>> stages;
    std::vector<bool> keysOnly;
    for (const ImportFile* f : files) {
        keysOnly.push_back(HasDigests(TableOf(f->kind)));
        stages.push_back(Read(*f, keysOnly.back() ? Pass::Keys : Pass::Whole));
    }

    const std::string stamp = bank::auth::UtcStamp();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!stages[i]) continue;
        const Table& t = TableOf(files[i]->kind);
        std::unique_ptr<Stage> keys;
        if (keysOnly[i]) {
            keys = std::move(stages[i]);
            const std::string changed = ChangedLines(t, *keys);
            quiet_ = true;
            stages[i] = Read(*files[i], Pass::Changed, changed);
            quiet_ = false;
            c_.Execute("DROP TABLE " + changed);
        }
        if (progress_)
            progress_("merging " + std::string(t.what), (keys ? keys : stages[i])->rows(), -1.0);
        Check(t, *stages[i], files[i]->path);
        Merge(t, *stages[i], stamp, keys.get());
        c_.Execute("DROP TABLE " + stages[i]->name());
        if (keys) c_.Execute("DROP TABLE " + keys->name());
    }
    return std::move(result_);
}

void Run::Problem(const fs::path& file, std::int64_t line, std::string column, std::string reason) {
    if (quiet_) return;
    ++result_.problemCount;
    if (result_.problems.size() < kMaxListedProblems)
        result_.problems.push_back(
            {file.filename().string(), line, std::move(column), std::move(reason)});
}

}  // namespace tawqi::admin::importer

namespace tawqi::admin {

namespace sql = bank::sql;

namespace {

// SQLite's page caches for the import: larger than the default, for the merge's probes, but
// bounded, so that a file of any size costs the same memory; the staging tables are in the
// temporary database, on file. The caller's connection gets its own settings back.
class SqliteCaches {
public:
    explicit SqliteCaches(sql::Connection& c) : c_(c) {
        if (c_.engine() != sql::Engine::Sqlite) return;
        main_ = sql::AsInt(c_.Query("PRAGMA main.cache_size").rows.at(0).at(0));
        temp_ = sql::AsInt(c_.Query("PRAGMA temp.cache_size").rows.at(0).at(0));
        c_.Execute("PRAGMA main.cache_size = -32768");
        c_.Execute("PRAGMA temp.cache_size = -8192");
    }
    ~SqliteCaches() {
        if (c_.engine() != sql::Engine::Sqlite) return;
        try {
            c_.Execute("PRAGMA main.cache_size = " + std::to_string(main_));
            // 0 is what an unopened temporary database reports: SQLite's own default.
            c_.Execute("PRAGMA temp.cache_size = " + std::to_string(temp_ ? temp_ : -2000));
        } catch (const std::exception&) {
            // A connection that failed under the import is closed by its owner anyway.
        }
    }
    SqliteCaches(const SqliteCaches&) = delete;
    SqliteCaches& operator=(const SqliteCaches&) = delete;

private:
    sql::Connection& c_;
    std::int64_t main_ = 0, temp_ = 0;
};

}  // namespace

ImportResult Import(sql::Connection& c, const ImportOptions& options,
                    const ImportProgress& progress) {
    const SqliteCaches caches(c);
    const bool own = !c.InTransaction();
    std::optional<sql::Transaction> tx;
    if (own) tx.emplace(c);
    ImportResult result = importer::Run(c, options, progress).Go();
    if (own && result.problemCount == 0 && !options.dryRun) {
        tx->Commit();
        result.applied = true;
    }
    return result;  // else the transaction rolls back here
}

}  // namespace tawqi::admin
