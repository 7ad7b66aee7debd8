// SPDX-License-Identifier: Apache-2.0
// import: the command line of the import, its progress on a terminal and its summary.
#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "admin/Command.h"
#include "admin/Database.h"
#include "admin/Import.h"
#include "admin/ImportProgress.h"
#include "admin/ImportTables.h"
#include "admin/Terminal.h"
#include "vb/Variant.h"

namespace tawqi::admin {

namespace sql = bank::sql;
using importer::Clock;
using importer::Grouped;
using importer::Rows;
using importer::Table;
using importer::Tables;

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
    importer::ProgressLine line(err, started);
    ImportProgress progress;
    if (errIsTerminal) {
        progress = [&](const std::string& what, std::int64_t rows, double fraction) {
            line.Show(what, rows, fraction);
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
        line.End();
        err << "tawqi-admin: " << e.what() << "; nothing was changed\n";
        return 2;
    }
    line.End();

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
        out << n.what << ": " << Rows(n.rows) << ", " << Grouped(n.inserted) << " inserted, "
            << Grouped(n.updated) << " updated, " << Grouped(n.unchanged) << " unchanged";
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
