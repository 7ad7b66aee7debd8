// SPDX-License-Identifier: Apache-2.0
#include "admin/ImportStage.h"

#include <algorithm>
#include <charconv>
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

Stage::Stage(sql::Connection& c, const Table& t, std::vector<std::size_t> present)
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

void Stage::Add(const std::vector<Value>& values) {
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

void Stage::Finish() {
    if (!postgres()) return;
    if (!buffer_.empty()) c_.CopyData(buffer_);
    buffer_.clear();
    c_.CopyEnd();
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

}  // namespace tawqi::admin::importer
