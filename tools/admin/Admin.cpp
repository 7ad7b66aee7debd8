// SPDX-License-Identifier: Apache-2.0
// The table of tawqi-admin's commands: each command's name, its lines of the help and its
// handler, in the help's order. The tool's own options come first (CommandLine.h).
#include "admin/Admin.h"

#include <exception>
#include <ostream>
#include <string>

#include "admin/Command.h"
#include "admin/CommandLine.h"
#include "admin/Import.h"

namespace tawqi::admin {

namespace {

constexpr const char* kUsage =
    R"usage(Usage: tawqi-admin [--server HOST[:PORT][,HOST[:PORT]...]] --database NAME COMMAND [ARGS]
       tawqi-admin --help | --version

Looks after Tawqi's central database. Without --server, or with --server "(local)", the
database is the embedded file NAME.db in the installation's data folder (install.ini beside the
program, [Install] DataFolder), or else in $XDG_DATA_HOME/tawqi (~/.local/share/tawqi when
XDG_DATA_HOME is not set). With a server it is PostgreSQL; the user name and password come
only from libpq's own sources (PGUSER, PGPASSWORD, ~/.pgpass, PGSERVICEFILE). With a list of
servers (an IPv6 address in brackets) the one that accepts writes is used.

Commands:
)usage";

constexpr const char* kInitUsage =
    R"usage(  init                            create the database, or bring its schema to the newest version
)usage";

constexpr const char* kSchemaUsage =
    R"usage(  schema [--engine postgres|sqlite] [--from N]
                                  print the SQL that init runs on the engine (default: the one
                                  --server picks) from schema version N (default 0) to the newest,
                                  to read or to run by hand; needs no --database
)usage";

constexpr const char* kDemoUsage =
    R"usage(  demo [--accounts N]             load the demo bank (bank 5, default 5000 accounts) into a new,
                                  empty database, with the operator "demo"
)usage";

constexpr const char* kUserUsage =
    R"usage(  user add LOGIN --name NAME --branch N [--account ACNUM] [--sessions N] [--checker]
                                  add an operator; on a server also the operator's own login
                                  role, a member of tawqi_clerks, with a SCRAM-SHA-256 password
                                  and at most N sessions at once (default 4); --checker: the
                                  operator approves or rejects the pending signatures of their
                                  branch (on a server, a member of tawqi_checkers)
  user set LOGIN --checker | --no-checker
                                  give or take back the checker's right
  user reset LOGIN [--sessions N] set an operator's password (on a server: the role's, making the
                                  role when it is missing, at most N sessions, default 4)
  user disable LOGIN | user enable LOGIN
                                  on a server the role loses or gets back its login too, and
                                  disable ends the sessions it has open
  user list
  user locked                     the names waiting after too many failed sign-ins (embedded)
  user unlock LOGIN               let a name waiting after failed sign-ins try again now
)usage";

constexpr const char* kSetUsage =
    R"usage(  set NAME VALUE                  set a system value (Sys_SignSize: the size limit in KB, such
                                  as 30 or 45.7; Sys_FourEyes: 0 off, 1 a replaced signature
                                  waits for a second officer, 2 every new one waits too)
)usage";

constexpr const char* kGetUsage =
    R"usage(  get NAME                        show a system value
)usage";

constexpr const char* kBankUsage =
    R"usage(  bank [--id N --name NAME]       show or set the bank this installation serves
)usage";

constexpr const char* kBranchUsage =
    R"usage(  branch add N NAME | branch list
)usage";

constexpr const char* kSignaturesUsage =
    R"usage(  signatures ACNUM CCY            list the stored signatures of an account, every version
)usage";

constexpr const char* kExportUsage =
    R"usage(  export ACNUM CCY [--agent ID] [--version V] [--force] FILE
                                  write a stored signature to FILE, byte for byte (default: the
                                  holder, agent 0; the newest version); an existing FILE is
                                  replaced only with --force
)usage";

constexpr const char* kVerifyUsage =
    R"usage(  verify                          check every stored version: its bytes against their sha256 and
                                  size, and versions running 1, 2, 3 ... for each person; and the
                                  trail: every version since it began has its steps, every step
                                  its version and picture, and no approval is its maker's
)usage";

constexpr const char* kAuditUsage =
    R"usage(  audit [--from DAY] [--to DAY] [--account ACNUM] [--csv FILE]
                                  list the trail of every stored version's steps (saved, made,
                                  approved, rejected, withdrawn): who, when (UTC), the address
                                  and workstation, the sha256 and the reason; DAY as 2026-12-22,
                                  both ends included; --csv writes it to FILE as CSV
)usage";

constexpr const char* kGrantUsage =
    R"usage(  grant ROLE [--sessions N]       PostgreSQL: make the workstations' login role, which must exist
                                  already, the gate the program opens before the sign-in: it reads
                                  the schema version and the system values, and nothing else; it
                                  may hold N sessions at once (default 100, one per desk waiting
                                  at the sign-in)
)usage";

constexpr const char* kRevokeUsage =
    R"usage(  revoke ROLE                     PostgreSQL: take those rights back from ROLE
)usage";

constexpr const char* kDiagnoseUsage =
    R"usage(  diagnose                        the settings this tool uses and where each comes from, the
                                  data folder or server, and whether the database opens
)usage";

constexpr const char* kUsageRest = R"usage(
Passwords are read from standard input, one line, or asked for without echo on a terminal;
they are never taken from the command line. A password has at least 12 characters and is not
the login name.

Exit status: 0 done, 1 usage error, 2 failure.
)usage";

struct Command {
    const char* name;
    const char* usage;  // its lines of the help
    CommandHandler handler;
    bool needsDatabase = true;
};

const Command kCommands[] = {
    {"init", kInitUsage, command::Init},
    {"schema", kSchemaUsage, command::Schema, false},
    {"demo", kDemoUsage, command::Demo},
    {"user", kUserUsage, command::User},
    {"set", kSetUsage, command::Set},
    {"get", kGetUsage, command::Get},
    {"bank", kBankUsage, command::Bank},
    {"branch", kBranchUsage, command::Branch},
    {"signatures", kSignaturesUsage, command::Signatures},
    {"export", kExportUsage, command::Export},
    {"verify", kVerifyUsage, command::Verify},
    {"audit", kAuditUsage, command::Audit},
    {"diagnose", kDiagnoseUsage, command::Diagnose},
    {"import", kImportUsage, command::Import},
    {"grant", kGrantUsage, command::Grant},
    {"revoke", kRevokeUsage, command::Revoke},
};

}  // namespace

int RunAdmin(std::span<const std::string> args, std::istream& in, std::ostream& out,
             std::ostream& err) {
    try {
        const ToolLine line = ParseToolLine(args);
        if (line.ask == ToolLine::Ask::Help) {
            out << kUsage;
            for (const Command& c : kCommands) out << c.usage;
            out << kUsageRest;
            return kExitOk;
        }
        if (line.ask == ToolLine::Ask::Version) {
            out << "tawqi-admin " << TAWQI_VERSION << "\n";
            return kExitOk;
        }
        const std::string& name = args[line.command];
        const Command* found = nullptr;
        for (const Command& c : kCommands)
            if (name == c.name) found = &c;
        if ((!found || found->needsDatabase) && !line.haveDatabase)
            throw UsageError("--database NAME is required");
        if (!found) throw UsageError("unknown command \"" + name + "\"");
        Target target = line.target;
        target.warnings = &err;
        return found->handler(target, args.subspan(line.command + 1), in, out, err);
    } catch (const UsageError& e) {
        err << "tawqi-admin: " << e.what() << "\nRun \"tawqi-admin --help\" for usage.\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        err << "tawqi-admin: " << e.what() << "\n";
        return kExitFailure;
    }
}

}  // namespace tawqi::admin
