// SPDX-License-Identifier: Apache-2.0
#include "admin/Csv.h"

#include "admin/ImportProgress.h"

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

void Reader::SkipTo(std::uint64_t offset, std::int64_t line) {
    const std::uint64_t base = consumed_ - pos_;  // where buffer_ starts
    if (offset >= base && offset < base + buffer_.size()) {
        pos_ = static_cast<std::size_t>(offset - base);
    } else {
        in_.clear();
        in_.seekg(origin_ + static_cast<std::streamoff>(offset));
        buffer_.clear();
        pos_ = 0;
        eof_ = false;
    }
    consumed_ = offset;
    line_ = line;
}

bool Reader::Fail(std::int64_t line, std::int64_t field, std::string reason) {
    error_ = SyntaxError{line, field, std::move(reason)};
    return false;
}

bool Reader::Within(std::uint64_t recordStart, std::int64_t line, const std::string& field,
                    std::int64_t fieldNo) {
    using importer::Grouped;
    if (field.size() > limits_.field) {
        Fail(
            line, fieldNo,
            "a field of more than " + Grouped(static_cast<std::int64_t>(limits_.field)) + " bytes");
        error_->bound = SyntaxError::Bound::Field;
        return false;
    }
    if (consumed_ - recordStart > limits_.record) {
        Fail(line, fieldNo,
             "a row of more than " + Grouped(static_cast<std::int64_t>(limits_.record)) + " bytes");
        error_->bound = SyntaxError::Bound::Record;
        return false;
    }
    return true;
}

bool Reader::Next(Record& record) {
    if (error_) return false;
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
                return false;
            }
            Get();
            continue;
        }
        if (c == kEnd) return false;
        break;
    }

    record.line = line_;
    record.offset = consumed_;
    const std::uint64_t start = consumed_;
    std::size_t count = 0;
    for (;;) {
        if (count == limits_.fields) {
            Fail(line_, static_cast<std::int64_t>(count + 1),
                 "more than " + importer::Grouped(static_cast<std::int64_t>(count)) +
                     " fields in a row");
            error_->bound = SyntaxError::Bound::Fields;
            return false;
        }
        const std::int64_t fieldLine = line_;
        const auto fieldNo = static_cast<std::int64_t>(count + 1);
        if (record.fields.size() <= count) {
            record.fields.emplace_back();
            record.fieldLines.emplace_back();
        }
        std::string& field = record.fields[count];
        field.clear();
        int c = Peek();
        if (c == '"') {
            Get();
            for (std::size_t n = 1;; ++n) {
                // Bounded here too: a run of doubled quotes adds a byte for every two read.
                if ((n & 4095) == 0 && !Within(start, fieldLine, field, fieldNo)) return false;
                c = Get();
                if (c == kEnd) {
                    Fail(fieldLine, fieldNo,
                         "a quoted field that opens on line " + std::to_string(fieldLine) +
                             " is never closed");
                    return false;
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
            if (!Within(start, fieldLine, field, fieldNo)) return false;
            c = Peek();
            if (c != ',' && c != '\r' && c != '\n' && c != kEnd) {
                Fail(line_, fieldNo, "text after the closing quote of a field");
                return false;
            }
        } else {
            for (;;) {
                // The run of ordinary bytes in the buffer at once.
                std::size_t end = pos_;
                while (end < buffer_.size()) {
                    const char ch = buffer_[end];
                    if (ch == ',' || ch == '\r' || ch == '\n' || ch == '"') break;
                    ++end;
                }
                field.append(buffer_, pos_, end - pos_);
                consumed_ += end - pos_;
                pos_ = end;
                if (!Within(start, fieldLine, field, fieldNo)) return false;
                c = Peek();
                if (c == ',' || c == '\r' || c == '\n' || c == kEnd) break;
                if (c == '"') {
                    Fail(line_, fieldNo,
                         "a quote inside a field that does not start with one (quote the "
                         "whole field and double the quote)");
                    return false;
                }
                field += static_cast<char>(Get());
            }
        }
        record.fieldLines[count] = fieldLine;
        ++count;
        c = Get();
        if (c == ',') continue;
        if (c == '\r' && Get() != '\n') {
            Fail(line_, fieldNo, "a carriage return that is not followed by a line feed");
            return false;
        }
        record.fields.resize(count);  // LF, CRLF or the end of the input
        record.fieldLines.resize(count);
        return true;
    }
}

void AppendRecord(std::string& out, const std::vector<std::string_view>& fields) {
    // A lone empty field would be an empty line, which a reader skips.
    if (fields.size() == 1 && fields[0].empty()) {
        out += "\"\"\r\n";
        return;
    }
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
