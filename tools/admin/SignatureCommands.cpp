// SPDX-License-Identifier: Apache-2.0
// The stored signatures: an account's listed with every version, all of them verified, and the
// trail of their steps for an auditor.
#include "admin/Command.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "admin/CommandLine.h"
#include "admin/Csv.h"
#include "admin/Database.h"
#include "bank/auth/Stamp.h"
#include "bank/sql/Sql.h"

namespace tawqi::admin {

namespace sql = bank::sql;
using sql::Value;

namespace command {

int Signatures(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream&) {
    const CommandArgs a = ParseCommandArgs(args, {});
    ExpectPositional(a, 2, "signatures ACNUM CCY");
    const std::int64_t ccy = IntArg(a.positional[1], "the currency", 0, 2'147'483'647);
    auto c = OpenCurrent(t, out);
    const Account account = FindAccount(*c, a.positional[0], ccy);
    const auto r = c->Query(
        "SELECT s.Sg_AgId, a.Ag_Name, s.Sg_Version, s.Sg_Size, s.Sg_Sha256, u.Us_Login, "
        "s.Sg_StoredAt, s.Sg_AppId FROM ORV_Signature s "
        "LEFT JOIN ORV_Agent a ON a.Ag_Id = s.Sg_AgId AND a.Ag_MaId = s.Sg_MaId "
        "LEFT JOIN ORV_User u ON u.Us_Id = s.Sg_UserId "
        "WHERE s.Sg_MaId = $1 AND s.Sg_Kind = $2 ORDER BY s.Sg_AgId, s.Sg_Version",
        std::vector<Value>{account.id, kSignatureKind});
    out << "agent\tname\tversion\tsize\tsha256\tuser\tstored\tapp\n";
    for (const auto& row : r.rows) {
        const std::int64_t agent = sql::AsInt(row[0]);
        out << agent << '\t'
            << (agent == 0            ? account.name + " (holder)"
                : sql::IsNull(row[1]) ? std::string("(unknown agent)")
                                      : sql::AsText(row[1]));
        for (std::size_t i = 2; i < row.size(); ++i)
            out << '\t' << (sql::IsNull(row[i]) ? std::string() : sql::AsText(row[i]));
        out << '\n';
    }
    if (r.rows.empty()) out << "(no signatures on file)\n";
    return kExitOk;
}

// Every stored version against its own sha256 and size, a page at a time so that a large bank's
// pictures never sit in memory together, then the versions of each person, which run 1, 2, 3 ...
// with none missing or repeated.
int Verify(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream& err) {
    ExpectPositional(ParseCommandArgs(args, {}), 0, "verify");
    auto c = OpenCurrent(t, out);
    constexpr std::int64_t kPage = 200;
    std::int64_t last = 0, checked = 0, problems = 0;
    const auto where = [](const std::vector<Value>& row) {
        return "account " + sql::AsText(row[1]) + " currency " + sql::AsText(row[2]) +
               ", agent " + sql::AsText(row[3]) + ", kind " + sql::AsText(row[4]) +
               ", version " + sql::AsText(row[5]);
    };
    for (;;) {
        const auto r = c->Query(
            "SELECT s.Sg_Id, m.Ma_AcNum, m.Ma_Ccy, s.Sg_AgId, s.Sg_Kind, s.Sg_Version, "
            "s.Sg_Data, s.Sg_Size, s.Sg_Sha256 FROM ORV_Signature s "
            "JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId WHERE s.Sg_Id > $1 ORDER BY s.Sg_Id LIMIT $2",
            std::vector<Value>{last, kPage});
        for (const auto& row : r.rows) {
            last = sql::AsInt(row[0]);
            ++checked;
            const auto* blob = std::get_if<sql::Blob>(&row[6]);
            if (!blob) {
                out << where(row) << ": not held as bytes\n";
                ++problems;
                continue;
            }
            if (bank::auth::Sha256Hex(blob->bytes) != sql::AsText(row[8])) {
                out << where(row) << ": the bytes do not match their sha256\n";
                ++problems;
            } else if (static_cast<std::int64_t>(blob->bytes.size()) != sql::AsInt(row[7])) {
                out << where(row) << ": the size recorded is not the bytes' size\n";
                ++problems;
            }
        }
        if (static_cast<std::int64_t>(r.rows.size()) < kPage) break;
    }
    const auto gaps = c->Query(
        "SELECT 0, m.Ma_AcNum, m.Ma_Ccy, v.Sg_AgId, v.Sg_Kind, v.Sg_Version, v.expected FROM "
        "(SELECT Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, row_number() OVER (PARTITION BY "
        "Sg_MaId, Sg_AgId, Sg_Kind ORDER BY Sg_Version) AS expected FROM ORV_Signature) v "
        "JOIN ORV_Master m ON m.Ma_Id = v.Sg_MaId WHERE v.Sg_Version <> v.expected "
        "ORDER BY m.Ma_AcNum, m.Ma_Ccy, v.Sg_AgId, v.Sg_Kind, v.Sg_Version");
    // A person's first version out of step is enough: every later one is then out of step too.
    std::string lastPerson;
    for (const auto& row : gaps.rows) {
        const std::string person = sql::AsText(row[1]) + "/" + sql::AsText(row[2]) + "/" +
                                   sql::AsText(row[3]) + "/" + sql::AsText(row[4]);
        if (person == lastPerson) continue;
        lastPerson = person;
        out << where(row) << ": should be version " << sql::AsText(row[6]) << "\n";
        ++problems;
    }
    // The trail: every version stored since it began has its steps, every step its version,
    // the picture it names, and no approval is its maker's.
    const auto trail = c->Query(
        "SELECT 0, m.Ma_AcNum, m.Ma_Ccy, s.Sg_AgId, s.Sg_Kind, s.Sg_Version, 'has no step in the "
        "trail' FROM ORV_Signature s JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId WHERE s.Sg_Id > "
        "(SELECT COALESCE(max(Ss_SgId), 0) FROM ORV_StepsSince) AND NOT EXISTS (SELECT 1 FROM "
        "ORV_SignatureStep t WHERE t.St_SgId = s.Sg_Id) "
        "UNION ALL SELECT 0, m.Ma_AcNum, m.Ma_Ccy, s.Sg_AgId, s.Sg_Kind, s.Sg_Version, "
        "'step ' || t.St_Id || ' names another picture' FROM ORV_SignatureStep t JOIN "
        "ORV_Signature s ON s.Sg_Id = t.St_SgId JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId "
        "WHERE t.St_Sha256 <> s.Sg_Sha256 "
        "UNION ALL SELECT 0, m.Ma_AcNum, m.Ma_Ccy, s.Sg_AgId, s.Sg_Kind, s.Sg_Version, "
        "'approved by its own maker in step ' || t.St_Id FROM ORV_SignatureStep t JOIN "
        "ORV_Signature s ON s.Sg_Id = t.St_SgId JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId "
        "WHERE t.St_Step = 'approved' AND t.St_UserId = s.Sg_UserId");
    for (const auto& row : trail.rows) {
        out << where(row) << ": " << sql::AsText(row[6]) << "\n";
        ++problems;
    }
    for (const auto& row : c->Query("SELECT t.St_Id, t.St_SgId FROM ORV_SignatureStep t WHERE "
                                    "NOT EXISTS (SELECT 1 FROM ORV_Signature s WHERE s.Sg_Id = "
                                    "t.St_SgId) ORDER BY t.St_Id")
                               .rows) {
        out << "step " << sql::AsText(row[0]) << ": names stored version id " << sql::AsText(row[1])
            << ", which is not stored\n";
        ++problems;
    }
    out << checked << " stored versions checked: "
        << (problems ? std::to_string(problems) + " problems" : std::string("all sound")) << "\n";
    if (problems) {
        err << "tawqi-admin: the stored signatures are not as they were saved\n";
        return kExitFailure;
    }
    return kExitOk;
}

namespace {

// A day as the trail's stamps begin with it ("2026-12-22"), and the day after it.
std::string DayArg(const std::string& text, const char* what, bool after) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d", &tm);
    if (text.size() != 10 || !end || *end != '\0')
        throw UsageError(std::string(what) + " is a day such as 2026-12-22, not \"" + text + "\"");
    tm.tm_mday += after ? 1 : 0;
    const std::time_t t = timegm(&tm);
    std::tm day{};
    gmtime_r(&t, &day);
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &day);
    return out;
}

}  // namespace

// The trail as an auditor takes it away: every step of every stored version, oldest first,
// with every field the engine recorded.
int Audit(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream&) {
    const CommandArgs a = ParseCommandArgs(args, {"--from", "--to", "--account", "--csv"});
    ExpectPositional(a, 0, "audit [--from DAY] [--to DAY] [--account ACNUM] [--csv FILE]");
    const std::string from = a.Option("--from") ? DayArg(*a.Option("--from"), "--from", false) : "";
    const std::string to = a.Option("--to") ? DayArg(*a.Option("--to"), "--to", true) : "";
    const std::string account =
        a.Option("--account") ? TextArg(*a.Option("--account"), "the account number") : "";
    auto c = OpenCurrent(t, out);
    // Times are UTC, as stored: a day is the UTC day.
    const auto r = c->Query(
        "SELECT t.St_Id, t.St_At, t.St_Step, m.Ma_AcNum, m.Ma_Ccy, s.Sg_AgId, s.Sg_Kind, "
        "s.Sg_Version, u.Us_Login, u.Us_Name, t.St_Session, t.St_Address, t.St_Workstation, "
        "t.St_Sha256, t.St_Reason FROM ORV_SignatureStep t JOIN ORV_Signature s ON s.Sg_Id = "
        "t.St_SgId JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId LEFT JOIN ORV_User u ON u.Us_Id = "
        "t.St_UserId WHERE ($1 = '' OR t.St_At >= $1) AND ($2 = '' OR t.St_At < $2) AND "
        "($3 = '' OR m.Ma_AcNum = $3) ORDER BY t.St_Id",
        std::vector<Value>{from, to, account});
    const std::vector<std::string_view> header = {
        "step_id", "at_utc", "step",    "account", "currency",    "agent",  "kind",  "version",
        "login",   "name",   "session", "address", "workstation", "sha256", "reason"};
    const auto text = [](const Value& v) {
        return sql::IsNull(v) ? std::string() : sql::AsText(v);
    };
    if (const std::string* file = a.Option("--csv")) {
        std::string csv;
        csv::AppendRecord(csv, header);
        for (const auto& row : r.rows) {
            std::vector<std::string> cells;
            for (const Value& v : row) cells.push_back(text(v));
            csv::AppendRecord(csv, std::vector<std::string_view>(cells.begin(), cells.end()));
        }
        WriteAtomically(*file, csv);
        out << r.rows.size() << " step" << (r.rows.size() == 1 ? "" : "s") << " written to "
            << *file << "\n";
        return kExitOk;
    }
    for (std::size_t i = 0; i < header.size(); ++i) out << (i ? "\t" : "") << header[i];
    out << '\n';
    for (const auto& row : r.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // A tab or a line break in a reason would shift the columns: shown as a space.
            std::string cell = text(row[i]);
            for (char& ch : cell)
                if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
            out << (i ? "\t" : "") << cell;
        }
        out << '\n';
    }
    return kExitOk;
}

}  // namespace command

}  // namespace tawqi::admin
