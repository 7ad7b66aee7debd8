// SPDX-License-Identifier: Apache-2.0
// The bank's own values: set and get a system value, the bank this installation serves and
// its branches.
#include "admin/Command.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "admin/CommandLine.h"
#include "admin/Database.h"
#include "bank/sql/Sql.h"

namespace tawqi::admin {

namespace sql = bank::sql;
using sql::Value;

namespace {

std::string ValueName(const std::string& name) {
    const bool ok =
        !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char ch) {
            return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                   (ch >= '0' && ch <= '9') || ch == '_';
        });
    if (!ok) throw UsageError("a system value's name is letters, digits and '_'");
    return name;
}

constexpr int kSignSizeFloorKB = 30;  // the program's floor, and the bank object's

// The size limit in KB, as the program reads it: a positive decimal number, a fraction too
// (the program compares whole kilobytes with it exactly). Kept as written.
std::string SignSizeArg(const std::string& text) {
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "1" : text.substr(dot + 1);
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 7 &&
               std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    };
    if (!digits(whole) || !digits(fraction) || std::stod(text) <= 0 || std::stod(text) > 1'000'000)
        throw UsageError("Sys_SignSize must be a number of KB above 0 and at most 1000000, such "
                         "as 30 or 45.7, not \"" + text + "\"");
    return text;
}

}  // namespace

namespace command {

int Set(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream& err) {
    // The value is taken as written, a leading '-' too: it is a value, never an option.
    CommandArgs a;
    a.positional.assign(args.begin(), args.end());
    ExpectPositional(a, 2, "set NAME VALUE");
    const std::string name = ValueName(a.positional[0]);
    std::string value = a.positional[1];
    if (name == "Sys_SignSize")
        value = SignSizeArg(value);
    else if (name == "Sys_FourEyes" && value != "0" && value != "1" && value != "2")
        throw UsageError(
            "Sys_FourEyes is 0 (off), 1 (a replaced signature waits for a second "
            "officer) or 2 (every new one waits too), not \"" +
            value + "\"");
    else if (HasControl(value))
        throw UsageError("a system value has no control characters");
    auto c = OpenCurrent(t, out);
    c->Execute(
        "INSERT INTO ORV_SystemValue (Sv_Name, Sv_Value) VALUES ($1, $2) "
        "ON CONFLICT (Sv_Name) DO UPDATE SET Sv_Value = excluded.Sv_Value",
        std::vector<Value>{name, value});
    out << name << " = " << value << "\n";
    // Stored as written, but the desks and the server's save never work below their floor.
    if (name == "Sys_SignSize" && std::stod(value) < kSignSizeFloorKB)
        err << "tawqi-admin: note: the desks and the server never go below " << kSignSizeFloorKB
            << " KB: pictures up to " << kSignSizeFloorKB << " KB are stored\n";
    return kExitOk;
}

int Get(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream&) {
    const CommandArgs a = ParseCommandArgs(args, {});
    ExpectPositional(a, 1, "get NAME");
    const std::string name = ValueName(a.positional[0]);
    auto c = OpenCurrent(t, out);
    const auto r = c->Query("SELECT Sv_Value FROM ORV_SystemValue WHERE Sv_Name = $1",
                            std::vector<Value>{name});
    if (r.rows.empty()) throw Failure("there is no system value " + name);
    out << sql::AsText(r.rows[0][0]) << "\n";
    return kExitOk;
}

int Bank(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream&) {
    const CommandArgs a = ParseCommandArgs(args, {"--id", "--name"});
    ExpectPositional(a, 0, "bank [--id N --name NAME]");
    auto c = OpenCurrent(t, out);
    if (!a.Option("--id") && !a.Option("--name")) {
        const auto r = c->Query("SELECT Bk_Id, Bk_Name FROM ORV_Bank");
        if (r.rows.empty()) throw Failure("no bank is set; set it with: bank --id N --name NAME");
        out << sql::AsText(r.rows[0][0]) << "\t" << sql::AsText(r.rows[0][1]) << "\n";
        return kExitOk;
    }
    if (!a.Option("--id") || !a.Option("--name"))
        throw UsageError("usage: bank --id N --name NAME");
    const std::int64_t id = IntArg(*a.Option("--id"), "--id", 1, 2'147'483'647);
    const std::string name = TextArg(*a.Option("--name"), "the bank's name");
    sql::Transaction tx(*c);
    c->Execute("DELETE FROM ORV_Bank");  // one bank per installation
    c->Execute("INSERT INTO ORV_Bank (Bk_Id, Bk_Name) VALUES ($1, $2)",
               std::vector<Value>{id, name});
    tx.Commit();
    out << "bank " << id << " " << name << "\n";
    return kExitOk;
}

int Branch(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream&) {
    if (args.empty()) throw UsageError("usage: branch add N NAME | branch list");
    const CommandArgs a = ParseCommandArgs(args.subspan(1), {});
    if (args[0] == "list") {
        ExpectPositional(a, 0, "branch list");
        auto c = OpenCurrent(t, out);
        for (const auto& row :
             c->Query("SELECT Br_Id, Br_Name FROM ORV_Branch ORDER BY Br_Id").rows)
            out << sql::AsText(row[0]) << "\t" << sql::AsText(row[1]) << "\n";
        return kExitOk;
    }
    if (args[0] != "add") throw UsageError("unknown branch command \"" + args[0] + "\"");
    ExpectPositional(a, 2, "branch add N NAME");
    const std::int64_t id = IntArg(a.positional[0], "the branch number", 1, 999);
    const std::string name = TextArg(a.positional[1], "the branch's name");
    auto c = OpenCurrent(t, out);
    try {
        c->Execute("INSERT INTO ORV_Branch (Br_Id, Br_Name) VALUES ($1, $2)",
                   std::vector<Value>{id, name});
    } catch (const sql::Error& e) {
        if (e.kind() == sql::ErrorKind::Constraint)
            throw Failure("branch " + std::to_string(id) + " exists already");
        throw;
    }
    out << "branch " << id << " " << name << " added\n";
    return kExitOk;
}

}  // namespace command

}  // namespace tawqi::admin
