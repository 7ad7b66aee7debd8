// SPDX-License-Identifier: Apache-2.0
// Each file is read into a staging table of its own (PostgreSQL: COPY; SQLite: one cached
// INSERT), checked against the lists it refers to, and merged into its table by its natural
// key with a few set statements, so that the same work runs on both engines and a file read
// twice changes nothing.
#include "admin/Import.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>

#include "admin/Command.h"
#include "admin/Csv.h"
#include "admin/Database.h"
#include "admin/Terminal.h"
#include "api/Encoding.h"
#include "bank/auth/Stamp.h"
#include "bank/sql/Sql.h"
#include "vb/Variant.h"

namespace tawqi::admin {

namespace sql = bank::sql;
namespace fs = std::filesystem;
using sql::Value;

namespace {

enum class Type { Int, Real, Text, Date, Flag };

struct Column {
    const char* name;  // the header's name and the target table's column
    Type type;
    bool required = false;  // in the header, and not empty in any row
    Value empty = nullptr;  // what an empty field stands for
    std::int64_t lo = 0, hi = 2'147'483'647;
};

// A column of this kind that refers to another table's key.
struct Reference {
    std::vector<const char*> columns;     // of the staged rows
    const char* table;                    // the table referred to
    std::vector<const char*> refColumns;  // its key
    const char* reason;                   // "unknown currency", ...
};

struct Table {
    ImportKind kind;
    const char* what;    // as the summary names it
    const char* option;  // on the command line
    const char* target;
    std::vector<Column> columns;
    std::size_t keyCount;  // the first columns are the natural key
    std::vector<Reference> references;
    const char* missingSince = nullptr;  // the mark a full import sets on rows it misses
};

const Value kZero = std::int64_t{0};
const Value kOne = std::int64_t{1};
const Value kEmptyText = std::string();
constexpr std::int64_t kMaxInt = 2'147'483'647;

Column Code(const char* name) {
    return {name, Type::Int, true, nullptr, 0, kMaxInt};
}
Column Name(const char* name) {
    return {name, Type::Text, true};
}
Column Branch(const char* name, bool required) {
    return {name, Type::Int, required, nullptr, 1, 999};
}

const std::vector<Table>& Tables() {
    static const std::vector<Table> tables = {
        {ImportKind::Branches, "branches", "--branches", "ORV_Branch",
         {Branch("Br_Id", true), Name("Br_Name")}, 1, {}},
        {ImportKind::Currencies, "currencies", "--currencies", "ORV_Currency",
         {Code("Cy_Code"), Name("Cy_Short"), Name("Cy_Name"), {"Cy_IsDefault", Type::Flag, true}},
         1, {}},
        {ImportKind::AccountTypes, "account types", "--account-types", "ORV_AccountType",
         {Code("At_Code"), Name("At_Name")}, 1, {}},
        {ImportKind::CustomerTypes, "customer types", "--customer-types", "ORV_CustType",
         {Code("Ct_Code"), Name("Ct_Name")}, 1, {}},
        {ImportKind::CustomerClasses, "customer classes", "--customer-classes", "ORV_CustClass",
         {Code("Cc_Code"), Name("Cc_Name")}, 1, {}},
        {ImportKind::Accounts,
         "accounts",
         "--accounts",
         "ORV_Master",
         {
             {"Ma_AcNum", Type::Text, true},
             Code("Ma_Ccy"),
             Name("Ma_Name"),
             Code("Ma_AcType"),
             Code("Ma_CustType"),
             Code("Ma_CustClass"),
             Branch("Ma_Branch", true),
             {"Ma_OpenDate", Type::Date},
             {"Ma_CloseDate", Type::Date},
             {"Ma_Status", Type::Int, false, kOne},
             {"Ma_NameLatin", Type::Text},
             {"Ma_MotherName", Type::Text},
             {"Ma_BirthDate", Type::Date},
             {"Ma_BirthPlace", Type::Text},
             {"Ma_Nationality", Type::Text},
             {"Ma_IdType", Type::Int},
             {"Ma_IdNumber", Type::Text},
             {"Ma_IdIssueDate", Type::Date},
             {"Ma_IdIssuePlace", Type::Text},
             {"Ma_Gender", Type::Text},
             {"Ma_Profession", Type::Text},
             {"Ma_Employer", Type::Text},
             {"Ma_Address", Type::Text},
             {"Ma_City", Type::Text},
             {"Ma_District", Type::Text},
             {"Ma_Street", Type::Text},
             {"Ma_Building", Type::Text},
             {"Ma_PoBox", Type::Text},
             {"Ma_Phone", Type::Text},
             {"Ma_Mobile", Type::Text},
             {"Ma_Email", Type::Text},
             {"Ma_Balance", Type::Real, false, 0.0},
             {"Ma_AvailBalance", Type::Real, false, 0.0},
             {"Ma_BlockedAmount", Type::Real, false, 0.0},
             {"Ma_LastTxDate", Type::Date},
             {"Ma_OverdraftLimit", Type::Real, false, 0.0},
             {"Ma_InterestRate", Type::Real, false, 0.0},
             {"Ma_Officer", Type::Text},
             {"Ma_RiskLevel", Type::Int, false, kOne},
             {"Ma_Statement", Type::Int, false, kOne},
             {"Ma_Language", Type::Text, false, std::string("ar")},
             {"Ma_Notes", Type::Text},
             {"Ma_ModifiedAt", Type::Text},
             {"Ma_HideName", Type::Flag, false, kZero},
         },
         2,
         {
             {{"Ma_Ccy"}, "ORV_Currency", {"Cy_Code"}, "unknown currency"},
             {{"Ma_Branch"}, "ORV_Branch", {"Br_Id"}, "no such branch"},
             {{"Ma_AcType"}, "ORV_AccountType", {"At_Code"}, "unknown account type"},
             {{"Ma_CustType"}, "ORV_CustType", {"Ct_Code"}, "unknown customer type"},
             {{"Ma_CustClass"}, "ORV_CustClass", {"Cc_Code"}, "unknown customer class"},
         },
         "Ma_MissingSince"},
        {ImportKind::Agents,
         "agents",
         "--agents",
         "ORV_Agent",
         {
             {"Ag_AcNum", Type::Text, true},
             Code("Ag_Ccy"),
             {"Ag_Key", Type::Text, true},
             Name("Ag_Name"),
             {"Ag_Relation", Type::Text, false, kEmptyText},
             {"Ag_IdNumber", Type::Text, false, kEmptyText},
             {"Ag_Phone", Type::Text},
             {"Ag_ValidUntil", Type::Date},
             {"Ag_Enabled", Type::Flag, false, kOne},
         },
         3,
         {{{"Ag_AcNum", "Ag_Ccy"}, "ORV_Master", {"Ma_AcNum", "Ma_Ccy"}, "no such account"}},
         "Ag_MissingSince"},
        {ImportKind::OldNumbers,
         "old numbers",
         "--old-numbers",
         "ORV_Tesra_OldNum",
         {
             {"OldNum", Type::Int, true, nullptr, 1, INT64_MAX},
             {"NewNum", Type::Text, true},
             Branch("On_Branch", false),
             {"On_MovedAt", Type::Date},
         },
         1,
         {
             {{"NewNum"}, "ORV_Master", {"Ma_AcNum"}, "no account has this number"},
             {{"On_Branch"}, "ORV_Branch", {"Br_Id"}, "no such branch"},
         }},
    };
    return tables;
}

const Table& TableOf(ImportKind kind) {
    for (const Table& t : Tables())
        if (t.kind == kind) return t;
    throw std::logic_error("no such import kind");
}

std::string StageName(const Table& t) {
    std::string name = "tawqi_import_";
    for (const char* p = t.what; *p; ++p) name += *p == ' ' ? '_' : *p;
    return name;
}

// ---- one field ------------------------------------------------------------------------------

bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

bool ValidDate(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!IsDigit(s[i])) return false;
    const int y = std::stoi(std::string(s.substr(0, 4)));
    const unsigned m = static_cast<unsigned>(std::stoi(std::string(s.substr(5, 2))));
    const unsigned d = static_cast<unsigned>(std::stoi(std::string(s.substr(8, 2))));
    return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m},
                                       std::chrono::day{d}}
        .ok();
}

// The field as the column's value, or the reason it is not one.
std::optional<Value> Convert(const Column& col, const std::string& text, std::string& reason) {
    if (text.empty()) {
        if (col.required) {
            reason = "empty, but required";
            return std::nullopt;
        }
        return col.empty;
    }
    switch (col.type) {
        case Type::Int:
        case Type::Flag: {
            std::int64_t v = 0;
            const char* end = text.data() + text.size();
            const auto [p, ec] = std::from_chars(text.data(), end, v);
            const std::int64_t lo = col.type == Type::Flag ? 0 : col.lo;
            const std::int64_t hi = col.type == Type::Flag ? 1 : col.hi;
            if (ec != std::errc() || p != end) {
                reason = "\"" + text + "\" is not a whole number";
                return std::nullopt;
            }
            if (v < lo || v > hi) {
                reason = text + " is outside " + std::to_string(lo) + " to " + std::to_string(hi);
                return std::nullopt;
            }
            return Value{v};
        }
        case Type::Real: {
            double v = 0;
            const char* end = text.data() + text.size();
            const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
                return IsDigit(ch) || ch == '.' || ch == '-' || ch == 'e' || ch == 'E' || ch == '+';
            });
            const auto [p, ec] = std::from_chars(text.data(), end, v);
            if (!plain || ec != std::errc() || p != end || !std::isfinite(v)) {
                reason = "\"" + text + "\" is not a number";
                return std::nullopt;
            }
            return Value{v};
        }
        case Type::Date:
            if (!ValidDate(text)) {
                reason = "\"" + text + "\" is not a date as YYYY-MM-DD";
                return std::nullopt;
            }
            return Value{text};
        case Type::Text:
            break;
    }
    // Stored and shown as written; line breaks and tabs are the only control characters an
    // address or a note may hold.
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if ((u < 0x20 && ch != '\n' && ch != '\r' && ch != '\t') || u == 0x7f) {
            reason = "holds a control character";
            return std::nullopt;
        }
    }
    if (col.required && (text.front() == ' ' || text.back() == ' ')) {
        reason = "has blanks around it";
        return std::nullopt;
    }
    return Value{text};
}

// ---- staging --------------------------------------------------------------------------------

const char* SqlType(Type t) {
    switch (t) {
        case Type::Int:
        case Type::Flag:
            return "BIGINT";
        case Type::Real:
            return "DOUBLE PRECISION";
        default:
            return "TEXT";
    }
}

// PostgreSQL's COPY text format.
void AppendCopyValue(std::string& out, const Value& v) {
    if (std::holds_alternative<std::nullptr_t>(v)) {
        out += "\\N";
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, *i).ptr);
    } else if (const auto* d = std::get_if<double>(&v)) {
        char buf[40];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, *d).ptr);
    } else {
        for (const char ch : std::get<std::string>(v)) {
            switch (ch) {
                case '\\': out += "\\\\"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                default: out += ch;
            }
        }
    }
}

class Stage {
public:
    Stage(sql::Connection& c, const Table& t, std::vector<std::size_t> present)
        : c_(c), t_(t), present_(std::move(present)), name_(StageName(t)) {
        std::string create = "CREATE TEMP TABLE " + name_ + " (Line BIGINT NOT NULL";
        std::string names = "Line";
        for (std::size_t i : present_) {
            create += std::string(", ") + t_.columns[i].name + " " + SqlType(t_.columns[i].type);
            names += std::string(", ") + t_.columns[i].name;
        }
        create += ")";
        c_.Execute("DROP TABLE IF EXISTS " + name_);
        c_.Execute(create);
        if (postgres()) {
            c_.CopyBegin("COPY " + name_ + " (" + names + ") FROM STDIN");
        } else {
            insert_ = "INSERT INTO " + name_ + " (" + names + ") VALUES ($1";
            for (std::size_t n = 2; n <= present_.size() + 1; ++n)
                insert_ += ", $" + std::to_string(n);
            insert_ += ")";
        }
    }

    // `values` holds the line first, then one value per present column.
    void Add(const std::vector<Value>& values) {
        ++rows_;
        if (!postgres()) {
            c_.Execute(insert_, values);
            return;
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) buffer_ += '\t';
            AppendCopyValue(buffer_, values[i]);
        }
        buffer_ += '\n';
        if (buffer_.size() >= (1 << 20)) {
            c_.CopyData(buffer_);
            buffer_.clear();
        }
    }

    void Finish() {
        if (!postgres()) return;
        if (!buffer_.empty()) c_.CopyData(buffer_);
        buffer_.clear();
        c_.CopyEnd();
        // Temporary tables are never analysed by themselves; the merge's plan needs the sizes.
        c_.Execute("ANALYZE " + name_);
    }

    const std::string& name() const { return name_; }
    std::int64_t rows() const { return rows_; }
    bool Has(const char* column) const {
        return std::any_of(present_.begin(), present_.end(),
                           [&](std::size_t i) { return vb::EqualsNoCaseAscii(t_.columns[i].name, column); });
    }
    const std::vector<std::size_t>& present() const { return present_; }

private:
    bool postgres() const { return c_.engine() == sql::Engine::Postgres; }

    sql::Connection& c_;
    const Table& t_;
    std::vector<std::size_t> present_;
    std::string name_;
    std::string insert_;
    std::string buffer_;
    std::int64_t rows_ = 0;
};

// ---- the run --------------------------------------------------------------------------------

class Run {
public:
    Run(sql::Connection& c, const ImportOptions& o, const ImportProgress& p)
        : c_(c), options_(o), progress_(p) {}

    ImportResult Go() {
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

private:
    void Problem(const fs::path& file, std::int64_t line, std::string column, std::string reason) {
        ++result_.problemCount;
        if (result_.problems.size() < kMaxListedProblems)
            result_.problems.push_back(
                {file.filename().string(), line, std::move(column), std::move(reason)});
    }

    // The field as UTF-8: `raw` itself when the file is UTF-8 (then `ok` says whether it is
    // valid), else its decoding, kept in `decoded`.
    const std::string& Decode(const std::string& raw, bool& ok, std::string& decoded) {
        ok = true;
        if (options_.encoding == TextEncoding::Windows1256) {
            decoded = api::DecodeWindows1256(raw);
            return decoded;
        }
        ok = vb::IsValidUtf8(raw);
        return raw;
    }

    // The file into its staging table; rows with problems are listed and left out. Nothing
    // when the header itself is unusable.
    std::unique_ptr<Stage> Read(const ImportFile& f) {
        const Table& t = TableOf(f.kind);
        std::ifstream in(f.path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + f.path.string());
        std::error_code ec;
        const auto size = fs::file_size(f.path, ec);
        const double total = ec || size == 0 ? 1.0 : static_cast<double>(size);

        // A byte order mark says UTF-8; on a file said to be Windows-1256 it means the wrong
        // encoding was named, and reading on would store mojibake.
        char bom[3] = {};
        in.read(bom, 3);
        const bool hasBom = in.gcount() == 3 && std::string_view(bom, 3) == "\xEF\xBB\xBF";
        if (!hasBom) {
            in.clear();
            in.seekg(0);
        }
        if (hasBom && options_.encoding == TextEncoding::Windows1256) {
            Problem(f.path, 1, "",
                    "the file starts with a UTF-8 byte order mark, but Windows-1256 was named");
            return nullptr;
        }

        csv::Reader reader(in);
        csv::Record header;
        if (!reader.Next(header)) {
            if (reader.error())
                Problem(f.path, reader.error()->line, "", reader.error()->reason);
            else
                Problem(f.path, 0, "", "the file is empty: it needs a header row");
            return nullptr;
        }

        // Header names to the table's columns, by name whatever the order or case.
        std::vector<std::optional<std::size_t>> map;
        std::vector<std::size_t> present;
        std::vector<std::string> ignored;
        bool headerOk = true;
        for (const std::string& raw : header.fields) {
            bool ok = true;
            std::string decoded;
            const std::string name = Decode(raw, ok, decoded);
            std::optional<std::size_t> index;
            for (std::size_t i = 0; i < t.columns.size(); ++i)
                if (vb::EqualsNoCaseAscii(name, t.columns[i].name)) index = i;
            if (index && std::find(present.begin(), present.end(), *index) != present.end()) {
                Problem(f.path, header.line, name, "the column is named twice");
                headerOk = false;
            }
            if (index)
                present.push_back(*index);
            else
                ignored.push_back(name);
            map.push_back(index);
        }
        for (const Column& col : t.columns) {
            if (!col.required) continue;
            const bool there = std::any_of(present.begin(), present.end(), [&](std::size_t i) {
                return t.columns[i].name == col.name;
            });
            if (!there) {
                Problem(f.path, header.line, col.name, "the header has no such column");
                headerOk = false;
            }
        }
        if (!ignored.empty()) {
            std::string note = f.path.filename().string() + ": columns ignored:";
            for (const auto& n : ignored) note += " " + n;
            result_.notes.push_back(note);
        }
        if (!headerOk) return nullptr;

        auto stage = std::make_unique<Stage>(c_, t, present);
        // Where a column of the table sits among the staged values.
        const auto PositionOf = [&](std::size_t column) {
            return static_cast<std::size_t>(std::find(present.begin(), present.end(), column) -
                                            present.begin());
        };
        // Keys by their hash and line: a million keys sort in a fraction of what a map of
        // strings takes to build; equal hashes are compared exactly at the end.
        std::vector<std::pair<std::uint64_t, std::int64_t>> keys;
        std::vector<Value> values;
        std::string decoded, key;
        std::int64_t defaults = 0;
        std::int64_t defaultLine = 0;
        std::int64_t rows = 0;
        csv::Record record;
        while (reader.Next(record)) {
            ++rows;
            if (progress_ && rows % 65536 == 0)
                progress_(t.what, rows, static_cast<double>(reader.bytesRead()) / total);
            if (record.fields.size() != header.fields.size()) {
                Problem(f.path, record.line, "",
                        std::to_string(record.fields.size()) + " fields where the header has " +
                            std::to_string(header.fields.size()));
                continue;
            }
            values.clear();
            values.emplace_back(record.line);
            bool rowOk = true;
            for (std::size_t i = 0; i < record.fields.size(); ++i) {
                if (!map[i]) continue;
                const Column& col = t.columns[*map[i]];
                bool ok = true;
                const std::string& text = Decode(record.fields[i], ok, decoded);
                std::string reason;
                std::optional<Value> v;
                if (!ok)
                    reason = "not valid UTF-8 (name the encoding with --encoding)";
                else
                    v = Convert(col, text, reason);
                if (!v) {
                    Problem(f.path, record.fieldLines[i], col.name, reason);
                    rowOk = false;
                    continue;
                }
                values.push_back(std::move(*v));
            }
            if (!rowOk) continue;

            // The key as stored: "01" and "1" are one currency.
            key.clear();
            for (std::size_t k = 0; k < t.keyCount; ++k) {
                key += sql::AsText(values[1 + PositionOf(k)]);
                key += '\x1f';
            }
            keys.emplace_back(std::hash<std::string>{}(key), record.line);
            if (t.kind == ImportKind::Currencies && sql::AsInt(values[1 + PositionOf(3)]) == 1) {
                if (++defaults == 1) {
                    defaultLine = record.line;
                    defaultCurrency_ = sql::AsInt(values[1 + PositionOf(0)]);
                } else {
                    Problem(f.path, record.line, "Cy_IsDefault",
                            "a second default currency (the first is on line " +
                                std::to_string(defaultLine) + ")");
                }
            }
            stage->Add(values);
        }
        if (reader.error()) {
            Problem(f.path, reader.error()->line,
                    reader.error()->field <= static_cast<std::int64_t>(header.fields.size())
                        ? header.fields[static_cast<std::size_t>(reader.error()->field - 1)]
                        : "",
                    reader.error()->reason + " (the rest of the file was not read)");
        }
        if (t.kind == ImportKind::Currencies && defaults == 0 && rows > 0)
            Problem(f.path, 0, "Cy_IsDefault", "no currency is marked as the default (1)");
        if (progress_) progress_(t.what, rows, 1.0);
        stage->Finish();
        Duplicates(t, *stage, f.path, std::move(keys));
        return stage;
    }

    // Rows whose key an earlier row of the file has already: listed, and taken out.
    void Duplicates(const Table& t, Stage& stage, const fs::path& file,
                    std::vector<std::pair<std::uint64_t, std::int64_t>> keys) {
        std::sort(keys.begin(), keys.end());
        std::string sameKey;
        for (std::size_t k = 0; k < t.keyCount; ++k)
            sameKey += std::string(k ? " AND " : "") + "a." + t.columns[k].name + " = b." +
                       t.columns[k].name;
        std::vector<std::pair<std::int64_t, std::int64_t>> found;  // (line, the first line)
        for (std::size_t i = 1; i < keys.size(); ++i) {
            if (keys[i].first != keys[i - 1].first) continue;
            // The first row of this hash that has the same key, compared in the staged rows.
            for (std::size_t j = i; j-- > 0 && keys[j].first == keys[i].first;) {
                const Value lines[] = {keys[j].second, keys[i].second};
                if (!c_.Query("SELECT 1 FROM " + stage.name() + " a, " + stage.name() +
                                  " b WHERE a.Line = $1 AND b.Line = $2 AND " + sameKey,
                              lines)
                         .rows.empty()) {
                    found.emplace_back(keys[i].second, keys[j].second);
                    break;
                }
            }
        }
        std::sort(found.begin(), found.end());
        for (const auto& [line, first] : found) {
            Problem(file, line, "", "the same key as line " + std::to_string(first));
            const Value at[] = {line};
            c_.Execute("DELETE FROM " + stage.name() + " WHERE Line = $1", at);
        }
    }

    // Rows that name something that is not there are listed and taken out of the merge, so
    // that what refers to them is checked on its own and the list says only what is wrong.
    void Check(const Table& t, Stage& stage, const fs::path& file) {
        if (t.kind == ImportKind::Agents) {
            // The account key becomes the account's id, which the agents' key is made of: a
            // new table joined at once, far cheaper than updating every staged row.
            const std::string s = stage.name();
            c_.Execute("CREATE TEMP TABLE " + s + "_ids AS SELECT m.Ma_Id AS MaId, s.* FROM " + s +
                       " s LEFT JOIN ORV_Master m ON m.Ma_AcNum = s.Ag_AcNum AND m.Ma_Ccy = "
                       "s.Ag_Ccy");
            c_.Execute("DROP TABLE " + s);
            c_.Execute("ALTER TABLE " + s + "_ids RENAME TO " + s);
            if (c_.engine() == sql::Engine::Postgres) c_.Execute("ANALYZE " + s);
        }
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

    // PostgreSQL checks a foreign key row by row, locking the row referred to each time: for a
    // load that at least doubles a table (a new bank's first) that is most of its time. There
    // the table's foreign keys are set aside for the insert and put back after it, which checks
    // every row at once, in the same transaction. The table is then locked for readers until
    // the commit, which a first load can afford and a nightly one never meets.
    std::vector<std::pair<std::string, std::string>> SetAsideForeignKeys(const Table& t,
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

    void Merge(const Table& t, Stage& stage, const std::string& stamp) {
        ImportCounts counts;
        counts.what = t.what;
        counts.rows = stage.rows();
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
        const auto restore = SetAsideForeignKeys(t, stage);
        counts.inserted = c_.Execute("INSERT INTO " + std::string(t.target) + " (" + into +
                                     ") SELECT " + select + " FROM " + s + " s WHERE NOT EXISTS "
                                     "(SELECT 1 FROM " + t.target + " t WHERE " + exists +
                                     ") ORDER BY s.Line");
        for (const auto& [name, definition] : restore)
            c_.Execute("ALTER TABLE " + std::string(t.target) + " ADD CONSTRAINT " + name + " " +
                       definition);
        counts.unchanged = stage.rows() - counts.inserted - counts.updated;

        if (t.kind == ImportKind::Currencies && defaultCurrency_) {
            const Value code[] = {*defaultCurrency_};
            counts.updated += c_.Execute(
                "UPDATE ORV_Currency SET Cy_IsDefault = 0 WHERE Cy_IsDefault = 1 AND Cy_Code <> $1",
                code);
        }

        if (options_.full && t.missingSince) {
            // Rows the whole export no longer has keep their signatures; they are only marked.
            std::string keyCols;
            for (std::size_t k = 0; k < key.size(); ++k)
                keyCols += (k ? ", " : "") + key[k].second;
            c_.Execute("CREATE INDEX " + s + "_key ON " + s + " (" + keyCols + ")");
            std::string mark = std::string(t.missingSince) + " = $1";
            if (t.kind == ImportKind::Agents) mark += ", Ag_Enabled = 0";
            const Value when[] = {stamp};
            counts.closed = c_.Execute(
                "UPDATE " + std::string(t.target) + " SET " + mark + " WHERE " + t.missingSince +
                    " IS NULL" + (t.kind == ImportKind::Agents ? " AND Ag_Key IS NOT NULL" : "") +
                    " AND NOT EXISTS (SELECT 1 FROM " + s + " s WHERE " + on + ")",
                when);
        }
        result_.counts.push_back(counts);
    }

    sql::Connection& c_;
    const ImportOptions& options_;
    const ImportProgress& progress_;
    ImportResult result_;
    std::optional<std::int64_t> defaultCurrency_;
};

}  // namespace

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
    ImportResult result = Run(c, options, progress).Go();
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
