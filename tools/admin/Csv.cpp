// SPDX-License-Identifier: Apache-2.0
#include "admin/Csv.h"

namespace tawqi::admin::csv {

namespace {
constexpr std::size_t kChunk = 1 << 20;
constexpr int kEnd = -1;
}  // namespace

int Reader::Peek() {
    if (pos_ == buffer_.size()) {
        if (eof_) return kEnd;
        buffer_.resize(kChunk);
        in_.read(buffer_.data(), static_cast<std::streamsize>(kChunk));
        buffer_.resize(static_cast<std::size_t>(in_.gcount()));
        pos_ = 0;
        if (buffer_.empty()) {
            eof_ = true;
            return kEnd;
        }
    }
    return static_cast<unsigned char>(buffer_[pos_]);
}

int Reader::Get() {
    const int c = Peek();
    if (c != kEnd) {
        ++pos_;
        ++consumed_;
        if (c == '\n') ++line_;
    }
    return c;
}

bool Reader::Fail(std::int64_t line, std::int64_t field, std::string reason) {
    error_ = SyntaxError{line, field, std::move(reason)};
    return false;
}

std::optional<Record> Reader::Next() {
    if (error_) return std::nullopt;
    for (;;) {
        // Empty lines between records carry nothing.
        int c = Peek();
        if (c == '\n') {
            Get();
            continue;
        }
        if (c == '\r') {
            Get();
            if (Peek() != '\n') {
                Fail(line_, 1, "a carriage return that is not followed by a line feed");
                return std::nullopt;
            }
            Get();
            continue;
        }
        if (c == kEnd) return std::nullopt;
        break;
    }

    Record record;
    record.line = line_;
    std::string field;
    for (;;) {
        const std::int64_t fieldLine = line_;
        const auto fieldNo = static_cast<std::int64_t>(record.fields.size() + 1);
        field.clear();
        int c = Peek();
        if (c == '"') {
            Get();
            for (;;) {
                c = Get();
                if (c == kEnd) {
                    Fail(fieldLine, fieldNo,
                         "a quoted field that opens on line " + std::to_string(fieldLine) +
                             " is never closed");
                    return std::nullopt;
                }
                if (c == '"') {
                    if (Peek() == '"') {
                        Get();
                        field += '"';
                        continue;
                    }
                    break;
                }
                field += static_cast<char>(c);
            }
            c = Peek();
            if (c != ',' && c != '\r' && c != '\n' && c != kEnd) {
                Fail(line_, fieldNo, "text after the closing quote of a field");
                return std::nullopt;
            }
        } else {
            for (;;) {
                c = Peek();
                if (c == ',' || c == '\r' || c == '\n' || c == kEnd) break;
                if (c == '"') {
                    Fail(line_, fieldNo,
                         "a quote inside a field that does not start with one (quote the "
                         "whole field and double the quote)");
                    return std::nullopt;
                }
                field += static_cast<char>(Get());
            }
        }
        record.fields.push_back(field);
        record.fieldLines.push_back(fieldLine);
        c = Get();
        if (c == ',') continue;
        if (c == '\r' && Get() != '\n') {
            Fail(line_, fieldNo, "a carriage return that is not followed by a line feed");
            return std::nullopt;
        }
        return record;  // LF, CRLF or the end of the input
    }
}

void AppendRecord(std::string& out, const std::vector<std::string_view>& fields) {
    bool first = true;
    for (const std::string_view f : fields) {
        if (!first) out += ',';
        first = false;
        if (f.find_first_of(",\"\r\n") == std::string_view::npos) {
            out += f;
            continue;
        }
        out += '"';
        for (const char ch : f) {
            if (ch == '"') out += '"';
            out += ch;
        }
        out += '"';
    }
    out += "\r\n";
}

}  // namespace tawqi::admin::csv
