// SPDX-License-Identifier: Apache-2.0
// Pieces the two engines share; not for users of the door.
#pragma once

#include <array>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bank/sql/Sql.h"

namespace tawqi::bank::sql::detail {

// One .sql file of the schema, carried in the build (EmbedSchema.cmake writes the table from
// schema/Versions.cmake): a version's files run in the table's order, each on its engines. A
// file may serve several versions.
enum class SchemaPart { Both, Postgres, Sqlite };
struct SchemaFile {
    int version;
    SchemaPart part;
    std::string_view name;
    std::string_view sql;  // as written, {id} and {blob} not yet replaced
};
extern const SchemaFile kSchemaFiles[];
extern const int kSchemaFileCount;
extern const int kMigrationCount;

// What Migrate and SchemaScript run for each version, in this order: BeginText (the engine's
// Begin), MigrationOpening (before the version is read), one text per step of MigrationSteps
// (the version's files in the engine's spelling, then its row in tawqi_schema), then COMMIT.
const char* BeginText(Engine engine);
std::string MigrationOpening(Engine engine);
std::vector<std::string> MigrationSteps(Engine engine, int version);

// The first checks on outside query text, before any engine sees it: it must begin with
// SELECT or WITH, and a ';' outside quotes and comments may be followed only by blanks.
// Quotes and comments are read the way `engine` reads them (on PostgreSQL also E'' strings,
// dollar quotes and nested comments); where that reading could differ from the engine's, the
// text is refused. `standardStrings`: PostgreSQL's standard_conforming_strings is known to be on,
// else a backslash in a plain string is refused. Raises Error(Refused).
void CheckSelectText(std::string_view sql, Engine engine, bool standardStrings = true);

// A literal of outside query text, taken out of it to be sent as a parameter.
struct Literal {
    enum class Type {
        Text,     // a plain quoted string: its content
        Integer,  // fits 64 bits: `integer` and its decimal text
        Numeric,  // PostgreSQL only: a decimal, an exponent or an integer past 64 bits
    };
    Type type = Type::Text;
    std::string text;  // as the engine reads the literal, a sign included
    std::int64_t integer = 0;
};

// Outside query text with its literals taken out: `shape` holds a parameter where each was
// (?1, ?2 on SQLite; $1, $2 on PostgreSQL), `literals` their values in order. Texts that differ
// only in those literals share a shape, and so a prepared statement.
struct LiftedText {
    std::string shape;
    std::vector<Literal> literals;
};

// Takes out only the literals that are certainly read the same as a parameter: a string or a
// number (with its sign) that is the whole right side of a comparison in a WHERE, HAVING or
// ON condition outside any select list, so no column's name or type can come from it. SQLite
// keeps its reals and integers past 64 bits in the text. Nullopt when the text holds
// parameters of its own or a paren that does not close; then it runs as it is. For text that
// CheckSelectText accepted.
std::optional<LiftedText> LiftLiterals(std::string_view sql, Engine engine);

// A bounded map that forgets the entry used longest ago.
template <typename T>
class Lru {
public:
    explicit Lru(std::size_t capacity) : capacity_(capacity) {}

    T* Find(const std::string& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->second;
    }
    // Adds a new key; returns the value it pushed out, if the map was full.
    std::optional<T> Insert(std::string key, T value) {
        std::optional<T> out;
        if (order_.size() >= capacity_) {
            out = std::move(order_.back().second);
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(std::move(key), std::move(value));
        index_.emplace(order_.front().first, order_.begin());
        return out;
    }
    std::optional<T> Erase(const std::string& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        std::optional<T> out = std::move(it->second->second);
        order_.erase(it->second);
        index_.erase(it);
        return out;
    }
    // Every value, for the owner to release, and the map emptied.
    std::vector<T> Clear() {
        std::vector<T> out;
        for (auto& [key, value] : order_) out.push_back(std::move(value));
        index_.clear();
        order_.clear();
        return out;
    }
    std::size_t size() const { return order_.size(); }

private:
    std::size_t capacity_;
    std::list<std::pair<std::string, T>> order_;
    std::unordered_map<std::string, typename std::list<std::pair<std::string, T>>::iterator> index_;
};

// How many prepared statements of outside text a connection keeps.
inline constexpr std::size_t kOutsideStatements = 64;

// True when `text` holds nothing but blanks and comments, as `engine` reads them.
bool OnlyBlanksAndComments(std::string_view text, Engine engine);

// Counts what outside query text brings back against the connection's bounds.
class ReadBound {
public:
    explicit ReadBound(const ReadLimits& limits) : limits_(limits) {}
    // False once the rows so far, with this one, go past a bound.
    bool Add(const std::vector<Value>& row);
    // The same for a row of `values` values holding `payload` bytes of text and bytes.
    bool Add(std::size_t values, std::size_t payload);
    // Raises Error(TooLarge) naming the bound the result went past.
    [[noreturn]] void Refuse() const;

private:
    ReadLimits limits_;
    std::size_t rows_ = 0, bytes_ = 0;
};

// Refuses any statement in a transaction that has failed, as PostgreSQL itself does.
inline void RefuseIfSpoiled(bool spoiled) {
    if (spoiled)
        throw Error(ErrorKind::Other,
                    "the transaction failed earlier; roll it back before going on");
}

// A migration in the engine's own spelling: {id} and {blob} replaced.
std::string ForEngine(Engine engine, std::string_view sql);

}  // namespace tawqi::bank::sql::detail
