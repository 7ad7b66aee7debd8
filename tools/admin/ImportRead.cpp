// SPDX-License-Identifier: Apache-2.0
// Reading a file: its bytes (a byte order mark, the encoding), its CSV records, its header
// matched to the table's columns, and each row's fields converted into the stage.
#include <algorithm>
#include <fstream>
#include <functional>
#include <string_view>

#include "admin/Csv.h"
#include "admin/ImportField.h"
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

}  // namespace

// The file into its staging table; rows with problems are listed and left out. Nothing
// when the header itself is unusable.
std::unique_ptr<Stage> Run::Read(const ImportFile& f) {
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
    std::vector<Value> values;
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
        stage->Add(values);
    }
    if (reader.error()) {
        Problem(f.path, reader.error()->line,
                reader.error()->field <= static_cast<std::int64_t>(header.fields.size())
                    ? header.fields[static_cast<std::size_t>(reader.error()->field - 1)]
                    : "",
                reader.error()->reason + " (the rest of the file was not read)");
    }
    if (utf8Fields > 0 && otherFields == 0)
        Problem(f.path, firstUtf8Line, firstUtf8Column,
                "the text is UTF-8, but Windows-1256 was named (name --encoding utf-8)");
    if (t.kind == ImportKind::Currencies && defaults == 0 && rows > 0)
        Problem(f.path, 0, "Cy_IsDefault", "no currency is marked as the default (1)");
    if (progress_) progress_(t.what, rows, 1.0);
    stage->Finish();
    Duplicates(t, *stage, f.path);
    return stage;
}

}  // namespace tawqi::admin::importer
