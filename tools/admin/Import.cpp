// SPDX-License-Identifier: Apache-2.0
// Each file is read into a staging table of its own (PostgreSQL: COPY; SQLite: one cached
// INSERT), checked against the lists it refers to, and merged into its table by its natural
// key with a few set statements, so that the same work runs on both engines and a file read
// twice changes nothing.
#include "admin/Import.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "admin/ImportRun.h"
#include "admin/Command.h"
#include "admin/Database.h"
#include "admin/Terminal.h"
#include "bank/auth/Stamp.h"
#include "vb/Variant.h"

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

    std::vector<std::unique_ptr<Stage>> stages;
    for (const ImportFile* f : files) stages.push_back(Read(*f));

    const std::string stamp = bank::auth::UtcStamp();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!stages[i]) continue;
        const Table& t = TableOf(files[i]->kind);
        if (progress_) progress_("merging " + std::string(t.what), stages[i]->rows(), -1.0);
        Check(t, *stages[i], files[i]->path);
        Merge(t, *stages[i], stamp);
        c_.Execute("DROP TABLE " + stages[i]->name());
    }
    return std::move(result_);
}

void Run::Problem(const fs::path& file, std::int64_t line, std::string column, std::string reason) {
    ++result_.problemCount;
    if (result_.problems.size() < kMaxListedProblems)
        result_.problems.push_back(
            {file.filename().string(), line, std::move(column), std::move(reason)});
}

}  // namespace tawqi::admin::importer

namespace tawqi::admin {

namespace sql = bank::sql;
using importer::Table;
using importer::Tables;

ImportResult Import(sql::Connection& c, const ImportOptions& options,
                    const ImportProgress& progress) {
    if (c.engine() == sql::Engine::Sqlite) {
        // A million rows overflow the default page cache many times over, and the staging
        // tables need no file of their own.
        c.Execute("PRAGMA cache_size = -262144");
        c.Execute("PRAGMA temp_store = MEMORY");
    }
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

// ---- the command ----------------------------------------------------------------------------

const char* const kImportUsage =
    R"usage(  import [--full] [--dry-run] [--encoding utf-8|windows-1256] FILES
                                  bring in the core banking system's exports, CSV with a header
                                  row, in one transaction; FILES are any of --branches,
                                  --currencies, --account-types, --customer-types,
                                  --customer-classes, --accounts, --agents, --old-numbers, each
                                  followed by its file. Rows are matched by their keys; --full
                                  marks accounts and agents the files no longer have as closed
                                  or withdrawn (nothing is deleted); --dry-run counts and
                                  changes nothing. A bad row rejects the whole import.
)usage";

namespace {

std::string Grouped(std::int64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

std::string Clock(double seconds) {
    const auto s = static_cast<long long>(std::max(0.0, seconds) + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

int ImportCommand(std::span<const std::string> args,
                  const std::function<std::unique_ptr<sql::Connection>()>& open,
                  std::ostream& out, std::ostream& err, bool errIsTerminal) {
    ImportOptions options;
    const auto usage = [&](const std::string& message) {
        err << "tawqi-admin: " << message << "\nRun \"tawqi-admin --help\" for usage.\n";
        return 1;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "--full" || name == "--dry-run") {
            if (value) return usage(name + " takes no value");
            (name == "--full" ? options.full : options.dryRun) = true;
            continue;
        }
        const Table* table = nullptr;
        for (const Table& t : Tables())
            if (name == t.option) table = &t;
        if (!table && name != "--encoding")
            return usage(name.rfind("-", 0) == 0 ? "unknown option " + name
                                                 : "import takes its files after options such "
                                                   "as --accounts, not \"" + name + "\"");
        if (!value) {
            if (i + 1 >= args.size()) return usage(name + " needs a value");
            value = args[++i];
        }
        if (name == "--encoding") {
            const std::string e = vb::LowerAscii(*value);
            if (e == "utf-8" || e == "utf8")
                options.encoding = TextEncoding::Utf8;
            else if (e == "windows-1256" || e == "cp1256")
                options.encoding = TextEncoding::Windows1256;
            else
                return usage("the encoding is utf-8 or windows-1256, not \"" + *value + "\"");
            continue;
        }
        for (const ImportFile& f : options.files)
            if (f.kind == table->kind) return usage(name + " is given twice");
        options.files.push_back({table->kind, *value});
    }
    if (options.files.empty()) return usage("import needs at least one file, such as --accounts FILE");

    const auto started = std::chrono::steady_clock::now();
    auto last = started - std::chrono::seconds(1);
    auto fileStarted = started;
    std::string current;
    ImportProgress progress;
    if (errIsTerminal) {
        progress = [&](const std::string& what, std::int64_t rows, double fraction) {
            const auto now = std::chrono::steady_clock::now();
            if (what != current) {
                if (!current.empty()) err << "\n";
                current = what;
                fileStarted = now;
            }
            if (fraction < 0) {  // a step without a measure of its own: its name and size
                err << what << ": " << Grouped(rows) << " rows ..." << std::flush;
                return;
            }
            if (fraction < 1.0 && now - last < std::chrono::milliseconds(200)) return;
            last = now;
            const double spent = std::chrono::duration<double>(now - fileStarted).count();
            err << "\r" << what << ": " << Grouped(rows) << " rows";
            if (spent >= 0.2)
                err << ", " << Grouped(static_cast<std::int64_t>(static_cast<double>(rows) / spent))
                    << " rows/s";
            if (fraction > 0 && fraction < 1.0)
                err << ", " << Clock(spent / fraction - spent) << " left";
            err << "          " << std::flush;
        };
    }

    std::unique_ptr<sql::Connection> c;
    ImportResult result;
    try {
        c = open();
        result = Import(*c, options, progress);
    } catch (const std::invalid_argument& e) {
        return usage(e.what());
    } catch (const std::exception& e) {
        if (!current.empty()) err << "\n";
        err << "tawqi-admin: " << e.what() << "; nothing was changed\n";
        return 2;
    }
    if (!current.empty()) err << "\n";

    for (const auto& note : result.notes) err << "tawqi-admin: note: " << note << "\n";
    if (result.problemCount > 0) {
        for (const auto& p : result.problems) {
            err << p.file;
            if (p.line > 0) err << ":" << p.line;
            if (!p.column.empty()) err << ": " << p.column;
            err << ": " << p.reason << "\n";
        }
        if (result.problemCount > static_cast<std::int64_t>(result.problems.size()))
            err << "... and " << Grouped(result.problemCount -
                                         static_cast<std::int64_t>(result.problems.size()))
                << " more\n";
        err << "tawqi-admin: " << Grouped(result.problemCount)
            << (result.problemCount == 1 ? " problem" : " problems")
            << " in the files; the import was rejected and nothing was changed\n";
        return 2;
    }
    for (const auto& n : result.counts) {
        out << n.what << ": " << Grouped(n.rows) << " rows, " << Grouped(n.inserted)
            << " inserted, " << Grouped(n.updated) << " updated, " << Grouped(n.unchanged)
            << " unchanged";
        if (n.what == "accounts" || n.what == "agents")
            out << ", " << Grouped(n.closed) << (n.what == "accounts" ? " closed" : " withdrawn");
        out << "\n";
    }
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (options.dryRun)
        out << "dry run: nothing was changed (" << Clock(spent) << ")\n";
    else
        out << "imported in " << Clock(spent) << "\n";
    return 0;
}

int command::Import(const Target& t, Args args, std::istream&, std::ostream& out,
                    std::ostream& err) {
    return ImportCommand(
        args, [&] { return OpenCurrent(t, out); }, out, err, IsTerminal(err));
}

}  // namespace tawqi::admin
