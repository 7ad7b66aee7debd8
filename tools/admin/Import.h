// SPDX-License-Identifier: Apache-2.0
// The core banking system's exports into the central database: reference lists, accounts,
// agents and old account numbers, from CSV files with a header row, in one transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tawqi::bank::sql {
class Connection;
}

namespace tawqi::admin {

// In the order they are merged: each refers only to those before it.
enum class ImportKind {
    Branches,
    Currencies,
    AccountTypes,
    CustomerTypes,
    CustomerClasses,
    Accounts,
    Agents,
    OldNumbers,
};

enum class TextEncoding { Utf8, Windows1256 };

struct ImportFile {
    ImportKind kind;
    std::filesystem::path path;
};

struct ImportOptions {
    std::vector<ImportFile> files;  // at most one of each kind
    TextEncoding encoding = TextEncoding::Utf8;
    bool full = false;    // the files are whole: accounts and agents missing from them are marked
    bool dryRun = false;  // everything is done and counted, then rolled back
    // What one row of a file may hold; past these the file is refused, its line named, so
    // that the import's memory stays the same whatever a file holds.
    std::size_t maxField = 64 * 1024;  // bytes of a field
    std::size_t maxColumns = 1024;     // fields of a row, the header's included
    std::size_t maxLine = 1 << 20;     // bytes of a row (a quoted field may span lines)
};

struct ImportCounts {
    std::string what;  // "accounts", ...
    std::int64_t rows = 0, inserted = 0, updated = 0, unchanged = 0, closed = 0;
};

struct ImportProblem {
    std::string file;
    std::int64_t line = 0;  // 0: the file as a whole
    std::string column;     // empty: the row or the file as a whole
    std::string reason;
};

inline constexpr std::size_t kMaxListedProblems = 100;

struct ImportResult {
    std::vector<ImportCounts> counts;     // one per file, in merge order
    std::vector<ImportProblem> problems;  // the first kMaxListedProblems found
    std::int64_t problemCount = 0;        // all of them
    std::vector<std::string> notes;       // columns ignored, and the like
    bool applied = false;                 // committed (never on problems or a dry run)
};

// Rows read so far of one file, and the share of its bytes read (0 to 1); or a step that has no
// measure of its own, such as a merge (below 0), with the rows it works on.
using ImportProgress =
    std::function<void(const std::string& what, std::int64_t rows, double fraction)>;

// Runs the import in a transaction of its own, or inside the caller's when one is open (then
// the caller commits; on problems it must roll back). Files that cannot be read raise
// std::runtime_error; database failures raise sql::Error; problems in the data are returned.
ImportResult Import(bank::sql::Connection& c, const ImportOptions& options,
                    const ImportProgress& progress = {});

// The command: "import [--full] [--dry-run] [--encoding E] --accounts FILE ...". `open` opens the
// database once the arguments are good. Returns the tool's exit status.
int ImportCommand(std::span<const std::string> args,
                  const std::function<std::unique_ptr<bank::sql::Connection>()>& open,
                  std::ostream& out, std::ostream& err, bool errIsTerminal);

// The import's part of the tool's --help.
extern const char* const kImportUsage;

}  // namespace tawqi::admin
