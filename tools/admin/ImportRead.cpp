// SPDX-License-Identifier: Apache-2.0
// Reading a file: its bytes (a byte order mark, the encoding), its CSV records, its header
// matched to the table's columns, and each row's fields converted into the stage.
#include <algorithm>
#include <fstream>
#include <functional>
#include <string_view>

#include "admin/Csv.h"
#include "admin/ImportField.h"
#include "admin/ImportProgress.h"
#include "admin/ImportRun.h"
#include "api/Encoding.h"
#include "vb/Variant.h"

namespace tawqi::admin::importer {

// The field as UTF-8: `raw` itself when the file is UTF-8 (then `ok` says whether it is
// valid), else its decoding, kept in `decoded`.
const std::string& Run::Decode(const std::string& raw, bool& ok, std::string& decoded) {
    ok = true;
    if (options_.encoding == TextEncoding::Windows1256) {
        decoded = api::DecodeWindows1256(raw);
        return decoded;
    }
    ok = vb::IsValidUtf8(raw);
    return raw;
}

namespace {

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A syntax error as the list shows it; a bound that was passed names the option that sets it.
std::string SyntaxReason(const csv::SyntaxError& e) {
    using Bound = csv::SyntaxError::Bound;
    switch (e.bound) {
        case Bound::Field:
            return e.reason + "; --max-field raises the bound";
        case Bound::Fields:
            return e.reason + "; --max-columns raises the bound";
        case Bound::Record:
            return e.reason + "; --max-line raises the bound";
        case Bound::None:
            break;
    }
    return e.reason;
}

// The columns the note names at most: a header of thousands would drown the journal.
constexpr std::size_t kListedIgnored = 20;

// A row the first reading found changed: where it starts, and the digest it had.
struct Wanted {
    std::int64_t line = 0;
    std::uint64_t offset = 0;
    std::int64_t digest = 0;
};

// The rows a table of them holds, in file order, read from the table a page at a time.
class ChangedPages {
public:
    ChangedPages(sql::Connection& c, const std::string& table, Stage& stage)
        : c_(c), table_(table), stage_(stage) {}

    std::optional<Wanted> Next() {
        if (at_ == page_.size()) {
            if (done_) return std::nullopt;
            stage_.Pause();
            const Value after[] = {last_};
            const auto rows = c_.Query("SELECT Line, FileOffset, Digest FROM " + table_ +
                                           " WHERE Line > $1 ORDER BY Line LIMIT 65536",
                                       after)
                                  .rows;
            page_.clear();
            at_ = 0;
            for (const auto& row : rows)
                page_.push_back({sql::AsInt(row[0]), static_cast<std::uint64_t>(sql::AsInt(row[1])),
                                 sql::AsInt(row[2])});
            done_ = page_.size() < 65536;
            if (page_.empty()) return std::nullopt;
            last_ = page_.back().line;
        }
        return page_[at_++];
    }

private:
    sql::Connection& c_;
    std::string table_;
    Stage& stage_;
    std::vector<Wanted> page_;
    std::size_t at_ = 0;
    std::int64_t last_ = 0;
    bool done_ = false;
};

}  // namespace

// The file into its staging table; rows with problems are listed and left out. Nothing
// when the header itself is unusable.
std::unique_ptr<Stage> Run::Read(const ImportFile& f, Pass pass, const std::string& changed) {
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

    csv::Reader reader(in, {options_.maxField, options_.maxColumns, options_.maxLine});
    csv::Record header;
    if (!reader.Next(header)) {
        if (reader.error())
            Problem(f.path, reader.error()->line, "", SyntaxReason(*reader.error()));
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
    if (!ignored.empty() && pass != Pass::Changed) {
        std::string note = f.path.filename().string() + ": columns ignored:";
        for (std::size_t i = 0; i < ignored.size() && i < kListedIgnored; ++i)
            note += " " + ignored[i];
        if (ignored.size() > kListedIgnored)
            note += " and " + Grouped(static_cast<std::int64_t>(ignored.size() - kListedIgnored)) +
                    " more";
        result_.notes.push_back(note);
    }
    if (!headerOk) return nullptr;

    // The accounts and agents are staged with each row's digest; on the first pass of two, only
    // their keys with it.
    const bool digest = t.feedDigest != nullptr;
    std::vector<std::size_t> keyColumns;
    for (std::size_t k = 0; k < t.keyCount; ++k) keyColumns.push_back(k);
    auto stage =
        pass == Pass::Keys
            ? std::make_unique<Stage>(c_, t, keyColumns, Stage::Keys)
            : std::make_unique<Stage>(c_, t, present, digest ? Stage::RowsAndDigests : Stage::Rows);
    // Where a column of the table sits among the staged values.
    const auto PositionOf = [&](std::size_t column) {
        return static_cast<std::size_t>(std::find(present.begin(), present.end(), column) -
                                        present.begin());
    };
    // The second reading goes from one changed row straight to the next.
    ChangedPages wanted(c_, changed, *stage);
    std::optional<Wanted> first;
    const auto next = [&](csv::Record& record) {
        if (pass == Pass::Changed) {
            if (!(first = wanted.Next())) return false;
            reader.SkipTo(first->offset, first->line);
        }
        return reader.Next(record);
    };
    std::vector<Value> values, keyed;
    std::unique_ptr<RepeatFilter> seen;
    if (pass == Pass::Keys) seen = std::make_unique<RepeatFilter>();
    std::string decoded;
    // A file named as Windows-1256 whose every non-ASCII field is valid UTF-8 is a UTF-8 file:
    // read as Windows-1256 it would be stored as mojibake. Real Windows-1256 Arabic is almost
    // never valid UTF-8, so one field that is not settles it.
    const bool named1256 = options_.encoding == TextEncoding::Windows1256;
    std::int64_t utf8Fields = 0, otherFields = 0, firstUtf8Line = 0;
    std::string firstUtf8Column;
    std::int64_t defaults = 0;
    std::int64_t defaultLine = 0;
    std::int64_t rows = 0;
    csv::Record record;
    while (next(record)) {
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
            if (named1256 && !IsAscii(record.fields[i])) {
                if (!vb::IsValidUtf8(record.fields[i])) {
                    ++otherFields;
                } else if (utf8Fields++ == 0) {
                    firstUtf8Line = record.fieldLines[i];
                    firstUtf8Column = col.name;
                }
            }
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
        if (!digest) {
            stage->Add(values);
            continue;
        }
        values.emplace_back(RowDigest(present, values));
        if (pass == Pass::Changed &&
            (record.line != first->line || sql::AsInt(values.back()) != first->digest))
            throw std::runtime_error(f.path.string() + " changed while it was read");
        if (pass != Pass::Keys) {
            stage->Add(values);
            continue;
        }
        keyed.assign(1, values[0]);
        for (std::size_t k = 0; k < t.keyCount; ++k) keyed.push_back(values[1 + PositionOf(k)]);
        keyed.emplace_back(static_cast<std::int64_t>(record.offset));
        keyed.emplace_back(RowDigest(keyColumns, keyed));
        seen->Add(static_cast<std::uint64_t>(sql::AsInt(keyed.back())));
        keyed.push_back(values.back());
        stage->Add(keyed);
    }
    if (reader.error()) {
        Problem(f.path, reader.error()->line,
                reader.error()->field <= static_cast<std::int64_t>(header.fields.size())
                    ? header.fields[static_cast<std::size_t>(reader.error()->field - 1)]
                    : "",
                SyntaxReason(*reader.error()) + " (the rest of the file was not read)");
    }
    if (utf8Fields > 0 && otherFields == 0)
        Problem(f.path, firstUtf8Line, firstUtf8Column,
                "the text is UTF-8, but Windows-1256 was named (name --encoding utf-8)");
    if (t.kind == ImportKind::Currencies && defaults == 0 && rows > 0)
        Problem(f.path, 0, "Cy_IsDefault", "no currency is marked as the default (1)");
    if (progress_) progress_(t.what, rows, 1.0);
    stage->Finish();
    if (pass != Pass::Changed) Duplicates(t, *stage, f.path, seen.get());
    return stage;
}

}  // namespace tawqi::admin::importer
