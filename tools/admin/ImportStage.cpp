// SPDX-License-Identifier: Apache-2.0
#include "admin/ImportStage.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <variant>

#include "vb/Variant.h"

namespace tawqi::admin::importer {

namespace {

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

}  // namespace

Stage::Stage(sql::Connection& c, const Table& t, std::vector<std::size_t> present, Kind kind)
    : c_(c),
      t_(t),
      present_(std::move(present)),
      kind_(kind),
      digest_(kind != Rows),
      name_(StageName(t) + (kind == Keys ? "_keys" : "")) {
    std::string create = "CREATE TEMP TABLE " + name_ + " (Line BIGINT NOT NULL";
    std::string names = "Line";
    for (std::size_t i : present_) {
        create += std::string(", ") + t_.columns[i].name + " " + SqlType(t_.columns[i].type);
        names += std::string(", ") + t_.columns[i].name;
    }
    if (kind == Keys) {
        create += ", FileOffset BIGINT NOT NULL, KeyHash BIGINT NOT NULL";
        names += ", FileOffset, KeyHash";
    }
    if (digest_) {
        create += ", Digest BIGINT NOT NULL";
        names += ", Digest";
    }
    create += ")";
    c_.Execute("DROP TABLE IF EXISTS " + name_);
    c_.Execute(create);
    if (postgres()) {
        copy_ = "COPY " + name_ + " (" + names + ") FROM STDIN";
        c_.CopyBegin(copy_);
        copying_ = true;
    } else {
        insert_ = "INSERT INTO " + name_ + " (" + names + ") VALUES ($1";
        const std::size_t count = present_.size() + 1 + (digest_ ? 1 : 0) + (kind == Keys ? 2 : 0);
        for (std::size_t n = 2; n <= count; ++n) insert_ += ", $" + std::to_string(n);
        insert_ += ")";
    }
}

void Stage::Add(const std::vector<Value>& values) {
    ++rows_;
    if (!postgres()) {
        c_.Execute(insert_, values);
        return;
    }
    if (!copying_) {
        c_.CopyBegin(copy_);
        copying_ = true;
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

void Stage::Pause() {
    if (!copying_) return;
    if (!buffer_.empty()) c_.CopyData(buffer_);
    buffer_.clear();
    c_.CopyEnd();
    copying_ = false;
}

void Stage::Finish() {
    if (!postgres()) return;
    Pause();
    // Temporary tables are never analysed by themselves; the merge's plan needs the sizes.
    c_.Execute("ANALYZE " + name_);
}

bool Stage::Has(const char* column) const {
    return std::any_of(present_.begin(), present_.end(),
                       [&](std::size_t i) { return vb::EqualsNoCaseAscii(t_.columns[i].name, column); });
}

bool Stage::postgres() const {
    return c_.engine() == sql::Engine::Postgres;
}

std::int64_t RowDigest(const std::vector<std::size_t>& present, const std::vector<Value>& values) {
    // Eight bytes at a time, each word multiplied in and folded: each column's number, the kind
    // of its value and its bytes.
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    const auto Word = [&](std::uint64_t w) {
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    };
    for (std::size_t i = 0; i < present.size(); ++i) {
        const Value& v = values[i + 1];
        Word(present[i] << 8 | v.index());
        if (const auto* n = std::get_if<std::int64_t>(&v)) {
            Word(static_cast<std::uint64_t>(*n));
        } else if (const auto* d = std::get_if<double>(&v)) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, d, sizeof bits);
            Word(bits);
        } else if (const auto* text = std::get_if<std::string>(&v)) {
            Word(text->size());
            std::size_t at = 0;
            for (; at + 8 <= text->size(); at += 8) {
                std::uint64_t w = 0;
                std::memcpy(&w, text->data() + at, 8);
                Word(w);
            }
            std::uint64_t tail = 0;
            std::memcpy(&tail, text->data() + at, text->size() - at);
            Word(tail);
        }
    }
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return static_cast<std::int64_t>(h);
}

}  // namespace tawqi::admin::importer
