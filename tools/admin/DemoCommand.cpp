// SPDX-License-Identifier: Apache-2.0
// demo: the demo bank loaded into a new database, with its operator.
#include "admin/Command.h"

#include <ostream>
#include <string>

#include "admin/Admin.h"
#include "admin/CommandLine.h"
#include "admin/Database.h"
#include "admin/Terminal.h"
#include "bank/sql/Sql.h"

namespace tawqi::admin {

namespace sql = bank::sql;

namespace command {

int Demo(const Target& t, Args args, std::istream& in, std::ostream& out, std::ostream& err) {
    const CommandArgs a = ParseCommandArgs(args, {"--accounts"});
    ExpectPositional(a, 0, "demo [--accounts N]");
    DemoOptions options;
    if (const auto* n = a.Option("--accounts"))
        options.accounts = IntArg(*n, "--accounts", 1, 10'000'000);
    auto c = OpenCurrent(t, out);
    const Secret password = ReadPassword(in, err, "demo");
    const bool server = c->engine() == sql::Engine::Postgres;
    // On a server the server checks the password: the demo operator is a clerk's role there.
    const DemoSummary s = LoadDemoBank(*c, options, server ? std::string() : HashOf(password));
    if (server) sql::SetClerkRole(*c, "demo", &password.str(), true);
    out << "demo bank 5 loaded into " << c->Describe() << ": " << s.accounts << " accounts, "
        << s.agents << " agents, " << s.oldNumbers << " old numbers, " << s.signatures
        << " stored signatures\n"
        << "operator \"demo\" at branch 7, own account " << s.operatorAccount << "\n";
    if (s.accounts >= 345)
        out << "try account 007012000000345 (the short form 12.345 at branch 7): two agents,"
               " signatures on file\n";
    return kExitOk;
}

}  // namespace command

}  // namespace tawqi::admin
