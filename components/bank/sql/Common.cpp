// SPDX-License-Identifier: Apache-2.0
// What both engines share: the outside-text checks, value readers, the database folders and
// the schema migrations.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bank/sql/Detail.h"
#include "bank/sql/Sql.h"

namespace tawqi::bank::sql {

namespace detail {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes from 0x80 up count as letters, which keeps a UTF-8 name in one word. The cast matters
// where char is signed: there such bytes are negative.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A character that may begin a name, or the tag of a dollar quote.
bool IsNameStart(char c) {
    return IsWordChar(c) && !IsDigit(c);
}

// Only the text is folded to upper case, so `word` must be given in capitals. The character after
// it must not continue the word: "select(" begins with SELECT, "SELECTED" does not.
bool StartsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return text.size() == word.size() || !IsWordChar(text[word.size()]);
}

constexpr std::size_t npos = std::string_view::npos;

[[noreturn]] void Refuse(const char* why) {
    throw Error(ErrorKind::Refused, std::string("query refused: ") + why);
}

// Skips a comment starting at `i`, if there is one; sets `open` for one left open. PostgreSQL
// nests block comments and ends a line comment at either line break; SQLite does neither.
bool SkipComment(std::string_view s, std::size_t& i, bool& open, Engine engine) {
    const bool pg = engine == Engine::Postgres;
    open = false;
    // The common case first: this is read at every character of the text.
    if (i + 1 >= s.size() || (s[i] != '-' && s[i] != '/')) return false;
    if (s.compare(i, 2, "--") == 0) {
        // The line break is consumed with the comment. On PostgreSQL a lone carriage return ends
        // it too, so what follows one is read as query text.
        const std::size_t end = s.find_first_of(pg ? "\n\r" : "\n", i);
        i = end == npos ? s.size() : end + 1;
        return true;
    }
    if (s.compare(i, 2, "/*") != 0) return false;
    std::size_t depth = 1;
    for (std::size_t j = i + 2; j < s.size();) {
        if (s.compare(j, 2, "*/") == 0) {
            j += 2;
            if (--depth == 0) {
                i = j;
                return true;
            }
        } else if (pg && s.compare(j, 2, "/*") == 0) {
            j += 2;
            ++depth;
        } else {
            ++j;
        }
    }
    // A comment left open still answers true, with `i` at the end of the text, so callers have to
    // look at `open` before going on.
    open = true;
    i = s.size();
    return true;
}

// Where quoted text opening at `i` ends: a doubled closing quote stays inside (`doubled`), and
// with `backslashes` a backslash takes the next character with it.
std::size_t QuoteEnd(std::string_view s, std::size_t i, char close, bool doubled,
                     bool backslashes) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        // Tested before the closing quote, so that a backslash in front of a quote keeps it inside
        // the string.
        if (backslashes && s[j] == '\\') {
            ++j;
        } else if (s[j] == close) {
            // In 'it''s' the quote at offset 3 is followed by another, so both are stepped over;
            // the one at offset 6 ends the text and 7 is returned, one past the quote.
            if (!doubled || j + 1 >= s.size() || s[j + 1] != close) return j + 1;
            ++j;
        }
    }
    Refuse("a quote is not closed");
}

// Where a PostgreSQL dollar quote ($$...$$, $tag$...$tag$) opening at `i` ends, or npos when
// the '$' there opens none.
std::size_t DollarQuoteEnd(std::string_view s, std::size_t i) {
    // The tag may be empty but may not begin with a digit. For "$a$x$a$" the delimiter is "$a$",
    // its second copy is found at offset 4 and the result is 7.
    std::size_t j = i + 1;
    if (j < s.size() && IsNameStart(s[j]))
        while (j < s.size() && IsWordChar(s[j])) ++j;
    if (j >= s.size() || s[j] != '$') return npos;
    const std::string_view delimiter = s.substr(i, j + 1 - i);
    const std::size_t end = s.find(delimiter, j + 1);
    if (end == npos) Refuse("a quote is not closed");
    return end + delimiter.size();
}

// Where the quote that continues a PostgreSQL string closed at `i` opens, or npos: the server
// joins string constants parted by blanks and line comments that hold a line break, and reads
// the rest as the first part reads (an E'' string's backslashes too). A block comment or a
// vertical tab there is read by versions differently, so it is refused.
std::size_t ContinuedAt(std::string_view s, std::size_t i) {
    bool lineBreak = false, unsure = false;
    std::size_t j = i;
    while (j < s.size()) {
        if (s[j] == '\n' || s[j] == '\r') {
            lineBreak = true;
            ++j;
        } else if (IsBlank(s[j])) {
            unsure = unsure || s[j] == '\v';
            ++j;
        } else if (s.compare(j, 2, "--") == 0) {
            const std::size_t end = s.find_first_of("\n\r", j);
            if (end == npos) return npos;
            j = end;
        } else if (s.compare(j, 2, "/*") == 0) {
            bool open = false;
            SkipComment(s, j, open, Engine::Postgres);
            if (open) return npos;
            unsure = true;
        } else {
            break;
        }
    }
    if (j >= s.size() || s[j] != '\'' || (!lineBreak && !unsure)) return npos;
    if (unsure) Refuse("it cannot be told where a string ends");
    return j;
}

// Where a PostgreSQL string opening at `i` ends, its continuations included.
std::size_t StringEnd(std::string_view s, std::size_t i, bool backslashes, bool& continued) {
    std::size_t end = QuoteEnd(s, i, '\'', true, backslashes);
    continued = false;
    for (std::size_t next; (next = ContinuedAt(s, end)) != npos;) {
        end = QuoteEnd(s, next, '\'', true, backslashes);
        continued = true;
    }
    return end;
}

// Only exact multiples are shown in MiB, so that a limit is never rounded in a message: 2097152
// gives "2 MiB", 1500000 stays "1500000 bytes".
std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

// Empty text counts as blank and gives true. A comment left open gives false, since it cannot be
// told what it would have hidden.
bool OnlyBlanksAndComments(std::string_view text, Engine engine) {
    std::size_t i = 0;
    while (i < text.size()) {
        bool open = false;
        if (IsBlank(text[i])) {
            ++i;
        } else if (SkipComment(text, i, open, engine)) {
            if (open) return false;
        } else {
            return false;
        }
    }
    return true;
}

void CheckSelectText(std::string_view sql, Engine engine, bool standardStrings) {
    const bool pg = engine == Engine::Postgres;
    // A NUL ends the text for libpq but not for us.
    if (sql.find('\0') != npos) Refuse("it holds a NUL character");
    std::size_t i = 0;
    // Where the word that ends at `i` began, if one does: on PostgreSQL a '$' after a name is
    // part of it, and a quote after a lone E opens an escape string.
    std::size_t word = npos;
    bool sawWord = false;
    while (i < sql.size()) {
        const char c = sql[i];
        const std::size_t at = i;
        bool open = false;
        if (IsBlank(c)) {
            ++i;
        } else if (SkipComment(sql, i, open, engine)) {
            if (open) Refuse("a comment is not closed");
        } else if (!sawWord) {
            const std::string_view rest = sql.substr(i);
            const std::size_t length = StartsWithWord(rest, "SELECT") ? 6
                                       : StartsWithWord(rest, "WITH") ? 4
                                                                      : 0;
            if (length == 0) Refuse("it does not begin with SELECT");
            sawWord = true;
            i += length;
            word = at;
            continue;
        } else if (c == '\'') {
            bool backslashes = false;
            if (pg && word != npos) {
                const std::string_view w = sql.substr(word, i - word);
                const bool endsInE = w.back() == 'e' || w.back() == 'E';
                backslashes = w.size() == 1 && endsInE;
                // After a number PostgreSQL's versions read "1e'" differently.
                if (endsInE && !IsNameStart(w[0]))
                    Refuse("it cannot be told where a string begins");
            }
            bool continued = false;
            i = pg ? StringEnd(sql, i, backslashes, continued)
                   : QuoteEnd(sql, i, '\'', true, backslashes);
            if (pg && !backslashes && !standardStrings && sql.substr(at, i - at).find('\\') != npos)
                Refuse("a backslash in a string, which this server may read as an escape");
        } else if (c == '"' || (!pg && c == '`')) {
            i = QuoteEnd(sql, i, c, true, false);
        } else if (!pg && c == '[') {
            i = QuoteEnd(sql, i, ']', false, false);
        } else if (pg && c == '$') {
            ++i;
            if (word != npos) {
                // In a name a '$' is one of its letters; after a number versions differ.
                if (!IsNameStart(sql[word])) Refuse("it cannot be told where a quote begins");
                continue;
            }
            if (i < sql.size() && IsDigit(sql[i])) {  // a parameter, $1
                word = at;
                continue;
            }
            if (const std::size_t end = DollarQuoteEnd(sql, at); end != npos) i = end;
        } else if (c == ';') {
            for (std::size_t j = i + 1; j < sql.size(); ++j)
                if (!IsBlank(sql[j])) Refuse("more than one statement");
            i = sql.size();
        } else if (IsWordChar(c)) {
            if (word == npos) word = at;
            ++i;
            continue;
        } else {
            ++i;
        }
        word = npos;
    }
    if (!sawWord) Refuse("it is empty");
}

namespace {

// The characters PostgreSQL reads into an operator; SQLite's operators use only these.
bool IsOperatorChar(char c, Engine engine) {
    const std::string_view chars =
        engine == Engine::Postgres ? "+-*/<>=~!@#%^&|`?" : "+-*/<>=~!|&%";
    return chars.find(c) != npos;
}

// Offsets form the half-open range [begin, end) and mean something only beside the text they were
// cut from. Name is a quoted identifier, Word an unquoted one or a keyword, and Other a single
// byte that no other kind claims, such as a comma.
struct Token {
    enum class Kind { Word, Name, String, Number, Operator, Open, Close, Other };
    Kind kind;
    std::size_t begin, end;
    // A string without prefix or other quoting; a number nothing else sticks to.
    bool plain = false;
};

// The text in tokens, without blanks and comments; nullopt where it holds parameters.
std::optional<std::vector<Token>> Tokens(std::string_view s, Engine engine) {
    using Kind = Token::Kind;
    const bool pg = engine == Engine::Postgres;
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const std::size_t at = i;
        bool open = false;
        if (IsBlank(c)) {
            ++i;
            continue;
        }
        if (SkipComment(s, i, open, engine)) {
            if (open) return std::nullopt;
            continue;
        }
        Token t{Kind::Other, at, at + 1};
        const char before = at > 0 ? s[at - 1] : ' ';
        if (c == '\'') {
            // E'', X'', N'', U&'': a prefix changes what the quotes hold.
            const bool prefixed = IsWordChar(before) || before == '&' || before == '$';
            const bool escapes = pg && (before == 'e' || before == 'E') &&
                                 (at < 2 || (!IsWordChar(s[at - 2]) && s[at - 2] != '$'));
            bool continued = false;
            const std::size_t end =
                pg ? StringEnd(s, at, escapes, continued) : QuoteEnd(s, at, '\'', true, escapes);
            t = {Kind::String, at, end, !prefixed && !continued};
        } else if (c == '"' || (!pg && c == '`')) {
            t = {Kind::Name, at, QuoteEnd(s, at, c, true, false)};
        } else if (!pg && c == '[') {
            t = {Kind::Name, at, QuoteEnd(s, at, ']', false, false)};
        } else if (pg && c == '$') {
            if (at + 1 < s.size() && IsDigit(s[at + 1])) return std::nullopt;
            if (const std::size_t end = DollarQuoteEnd(s, at); end != npos)
                t = {Kind::String, at, end, false};
        } else if (!pg && (c == '?' || c == ':' || c == '@' || c == '$' || c == '#')) {
            return std::nullopt;
        } else if (IsDigit(c) || (c == '.' && at + 1 < s.size() && IsDigit(s[at + 1]))) {
            std::size_t j = at;
            while (j < s.size() && IsDigit(s[j])) ++j;
            if (j < s.size() && s[j] == '.')
                for (++j; j < s.size() && IsDigit(s[j]);) ++j;
            if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                std::size_t k = j + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < s.size() && IsDigit(s[k])) {
                    j = k;
                    while (j < s.size() && IsDigit(s[j])) ++j;
                }
            }
            // 0x1F, 1e, 1_000, 1.2.3: engines and versions read these differently.
            const bool stuck = j < s.size() && (IsWordChar(s[j]) || s[j] == '.' || s[j] == '$' ||
                                                s[j] == '\'' || s[j] == '"');
            t = {Kind::Number, at, j, c != '.' && !stuck};
        } else if (IsWordChar(c)) {
            std::size_t j = at;
            while (j < s.size() && (IsWordChar(s[j]) || (pg && s[j] == '$'))) ++j;
            t = {Kind::Word, at, j};
        } else if (IsOperatorChar(c, engine)) {
            std::size_t j = at + 1;
            while (j < s.size() && IsOperatorChar(s[j], engine) && s.compare(j, 2, "--") != 0 &&
                   s.compare(j, 2, "/*") != 0)
                ++j;
            t = {Kind::Operator, at, j};
        } else if (c == '(') {
            t.kind = Kind::Open;
        } else if (c == ')') {
            t.kind = Kind::Close;
        }
        out.push_back(t);
        i = t.end;
    }
    return out;
}

// Quoted identifiers have the kind Name, so a column called "order" in quotes is not mistaken for
// the keyword. `word` is in capitals, as for StartsWithWord.
bool IsWord(std::string_view s, const Token& t, std::string_view word) {
    return t.kind == Token::Kind::Word && t.end - t.begin == word.size() &&
           StartsWithWord(s.substr(t.begin), word);
}

bool IsComparison(std::string_view op, Engine engine) {
    return op == "=" || op == "<>" || op == "!=" || op == "<" || op == ">" || op == "<=" ||
           op == ">=" || (engine == Engine::Sqlite && op == "==");
}

// What the words of a query at one depth of parentheses are part of.
enum class Clause { Other, SelectList, Condition };

// Where the comparison ends right after its literal.
bool EndsComparison(std::string_view s, const std::vector<Token>& tokens, std::size_t k) {
    // Any other follower, as in "a = 1 + b", makes the literal part of a larger expression, and
    // the literal then stays in the text.
    if (k >= tokens.size()) return true;
    const Token& t = tokens[k];
    if (t.kind == Token::Kind::Close) return true;
    if (t.kind == Token::Kind::Other) return s[t.begin] == ';';
    for (const char* w : {"AND", "OR", "ORDER", "GROUP", "LIMIT", "OFFSET", "UNION", "EXCEPT",
                          "INTERSECT", "WINDOW"})
        if (IsWord(s, t, w)) return true;
    return false;
}

// The literal of a number token with its sign, or nullopt where `engine` should keep it.
std::optional<Literal> NumberLiteral(std::string_view digits, bool negative, Engine engine) {
    Literal l;
    const bool integer = digits.find_first_not_of("0123456789") == npos;
    if (integer) {
        std::uint64_t magnitude = 0;
        const auto [p, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        constexpr std::uint64_t kMax = std::uint64_t{1} << 63;
        if (ec == std::errc() && p == digits.data() + digits.size() &&
            magnitude < kMax + (negative ? 1 : 0)) {
            l.type = Literal::Type::Integer;
            l.integer = negative ? static_cast<std::int64_t>(0 - magnitude)
                                 : static_cast<std::int64_t>(magnitude);
            l.text = std::to_string(l.integer);
            return l;
        }
    }
    // SQLite reads these into reals by its own conversion.
    if (engine == Engine::Sqlite) return std::nullopt;
    l.type = Literal::Type::Numeric;
    // Appended, not concatenated: gcc 12 warns falsely of an overlap (its bug 105329).
    l.text = negative ? "-" : "";
    l.text.append(digits);
    return l;
}

}  // namespace

std::optional<LiftedText> LiftLiterals(std::string_view s, Engine engine) {
    using Kind = Token::Kind;
    const bool pg = engine == Engine::Postgres;
    const auto tokens = Tokens(s, engine);
    if (!tokens) return std::nullopt;
    const std::vector<Token>& t = *tokens;
    std::vector<Clause> clauses{Clause::Other};
    LiftedText out;
    std::size_t copied = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k].kind == Kind::Word) {
            Clause& clause = clauses.back();
            if (IsWord(s, t[k], "SELECT")) {
                clause = Clause::SelectList;
            } else if (IsWord(s, t[k], "WHERE") || IsWord(s, t[k], "HAVING") ||
                       (IsWord(s, t[k], "ON") && !(k > 0 && IsWord(s, t[k - 1], "DISTINCT")))) {
                clause = Clause::Condition;
            } else {
                for (const char* w : {"FROM", "GROUP", "ORDER", "LIMIT", "OFFSET", "WINDOW",
                                      "VALUES", "FETCH", "UNION", "EXCEPT", "INTERSECT", "WITH",
                                      "JOIN", "USING", "FOR", "INTO", "RETURNING"})
                    if (IsWord(s, t[k], w)) clause = Clause::Other;
            }
            continue;
        }
        if (t[k].kind == Kind::Open) {
            clauses.push_back(clauses.back());
            continue;
        }
        if (t[k].kind == Kind::Close) {
            if (clauses.size() == 1) return std::nullopt;
            clauses.pop_back();
            continue;
        }
        if (t[k].kind != Kind::Operator || k == 0 || clauses.back() != Clause::Condition ||
            std::find(clauses.begin(), clauses.end(), Clause::SelectList) != clauses.end())
            continue;
        // The left side a name or a call, so the literal is not compared with another literal.
        const Kind left = t[k - 1].kind;
        if (left != Kind::Word && left != Kind::Name && left != Kind::Close) continue;
        std::string_view op = s.substr(t[k].begin, t[k].end - t[k].begin);
        std::size_t sign = npos, m = k + 1;
        // "=-1": the minus is a sign. PostgreSQL reads it off the operator only where the
        // operator has none of the characters that keep it.
        if (op.size() > 1 && op.back() == '-' && !(pg && op.find_first_of("~!@#%^&|`?") != npos)) {
            op.remove_suffix(1);
            sign = t[k].end - 1;
        }
        if (!IsComparison(op, engine)) continue;
        if (sign == npos && m < t.size() && t[m].kind == Kind::Operator &&
            t[m].end - t[m].begin == 1 && s[t[m].begin] == '-')
            sign = t[m++].begin;
        if (m >= t.size() || !t[m].plain || !EndsComparison(s, t, m + 1)) continue;
        const std::string_view body = s.substr(t[m].begin, t[m].end - t[m].begin);
        std::optional<Literal> literal;
        if (t[m].kind == Kind::String) {
            if (sign != npos) continue;
            literal.emplace();
            for (std::size_t j = 1; j + 1 < body.size(); ++j) {
                literal->text += body[j];
                if (body[j] == '\'') ++j;  // a doubled quote
            }
        } else if (t[m].kind == Kind::Number) {
            literal = NumberLiteral(body, sign != npos, engine);
        }
        if (!literal) continue;
        const std::size_t from = sign != npos ? sign : t[m].begin;
        out.shape.append(s, copied, from - copied);
        if (!out.shape.empty() && (IsWordChar(out.shape.back()) || out.shape.back() == '$'))
            out.shape += ' ';
        out.literals.push_back(std::move(*literal));
        out.shape.append(pg ? "$" : "?").append(std::to_string(out.literals.size()));
        copied = t[m].end;
        if (copied < s.size() && (IsWordChar(s[copied]) || s[copied] == '$')) out.shape += ' ';
        k = m;
    }
    if (clauses.size() != 1) return std::nullopt;
    out.shape.append(s, copied);
    return out;
}

// Only text and bytes have a payload; numbers and nulls are covered by the fixed size charged for
// each value in the other Add.
bool ReadBound::Add(const std::vector<Value>& row) {
    std::size_t payload = 0;
    for (const Value& v : row) {
        if (const auto* s = std::get_if<std::string>(&v))
            payload += s->size();
        else if (const auto* b = std::get_if<Blob>(&v))
            payload += b->bytes.size();
    }
    return Add(row.size(), payload);
}

bool ReadBound::Add(std::size_t values, std::size_t payload) {
    ++rows_;
    // The totals run over the whole result, and each value is charged its own slot besides its
    // payload, so a great many nulls reach the byte limit too.
    bytes_ += values * sizeof(Value) + payload;
    // Reaching a limit exactly still passes: with a limit of 3 rows the third gives true and the
    // fourth false.
    return rows_ <= limits_.rows && bytes_ <= limits_.bytes;
}

void ReadBound::Refuse() const {
    // Meant to be called after Add has answered false: when the rows are within bounds, the size
    // is blamed without another test. If both are exceeded, the rows are named.
    if (rows_ > limits_.rows)
        throw Error(ErrorKind::TooLarge,
                    "the result has more than " + std::to_string(limits_.rows) + " rows");
    throw Error(ErrorKind::TooLarge, "the result is larger than " + SizeText(limits_.bytes));
}

std::string ForEngine(Engine engine, std::string_view sql) {
    // Both forms number new rows by themselves and still accept an id given explicitly.
    const std::string_view id = engine == Engine::Sqlite
                                    ? "INTEGER PRIMARY KEY"
                                    : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
    const std::string_view blob = engine == Engine::Sqlite ? "BLOB" : "BYTEA";
    std::string out;
    out.reserve(sql.size() + 256);
    std::size_t i = 0;
    while (i < sql.size()) {
        // A plain replacement that knows nothing of quotes, so the marker is replaced inside a
        // string literal as well; other braces are copied unchanged.
        if (sql.compare(i, 4, "{id}") == 0) {
            out += id;
            i += 4;
        } else if (sql.compare(i, 6, "{blob}") == 0) {
            out += blob;
            i += 6;
        } else {
            out += sql[i++];
        }
    }
    return out;
}

}  // namespace detail

std::string Connection::PasswordVerifier(std::string_view, std::string_view) {
    throw Error(ErrorKind::Other, "this database keeps no server roles");
}

// ---- values -------------------------------------------------------------------------------

namespace {

// Goes by the position of the alternatives in Value, so reordering them means reordering these
// cases. The messages name the type and leave out the value.
const char* TypeName(const Value& v) {
    switch (v.index()) {
        case 0:
            return "null";
        case 1:
            return "an integer";
        case 2:
            return "a real number";
        case 3:
            return "text";
        default:
            return "bytes";
    }
}

[[noreturn]] void Mismatch(const Value& v, const char* wanted) {
    throw Error(ErrorKind::Other, std::string("expected ") + wanted + ", found " + TypeName(v));
}

}  // namespace

std::int64_t AsInt(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) {
        // A whole number stored as real (PostgreSQL's numeric sums, SQLite's REAL columns).
        if (std::trunc(*d) == *d && *d >= -9.2233720368547758e18 && *d < 9.2233720368547758e18)
            return static_cast<std::int64_t>(*d);
        Mismatch(v, "an integer");
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        std::int64_t out = 0;
        const char* end = s->data() + s->size();
        // The whole text has to be the number: "7x", " 7" and "+7" are refused, and so is one that
        // overflows 64 bits.
        const auto [p, ec] = std::from_chars(s->data(), end, out);
        if (ec == std::errc() && p == end && !s->empty()) return out;
    }
    Mismatch(v, "an integer");
}

double AsDouble(const Value& v) {
    // Beyond 2^53 not every integer has an exact double, so a large one may come out rounded.
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* s = std::get_if<std::string>(&v)) {
        double out = 0;
        const char* end = s->data() + s->size();
        const auto [p, ec] = std::from_chars(s->data(), end, out);
        if (ec == std::errc() && p == end && !s->empty()) return out;
    }
    Mismatch(v, "a number");
}

std::string AsText(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    char buf[64];
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, *i);
        return std::string(buf, r.ptr);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        // The shortest text that reads back as the same double, whatever the locale: 0.1 gives
        // "0.1". Nulls and bytes have no text form here and throw.
        const auto r = std::to_chars(buf, buf + sizeof buf, *d);
        return std::string(buf, r.ptr);
    }
    Mismatch(v, "text");
}

bool IsNull(const Value& v) {
    return std::holds_alternative<std::nullptr_t>(v);
}

// Compares without regard to case, for ASCII letters only. When several columns share a name the
// first one wins.
std::optional<std::size_t> FindColumn(const Result& r, std::string_view name) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
        const std::string& c = r.columns[i];
        if (c.size() == name.size() &&
            std::equal(c.begin(), c.end(), name.begin(),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return i;
    }
    return std::nullopt;
}

// ---- bulk load --------------------------------------------------------------------------------

void Connection::CopyBegin(std::string_view) {
    throw Error(ErrorKind::Other, "this engine has no bulk load");
}
void Connection::CopyData(std::string_view) {
    throw Error(ErrorKind::Other, "this engine has no bulk load");
}
std::int64_t Connection::CopyEnd() {
    throw Error(ErrorKind::Other, "this engine has no bulk load");
}

// ---- folders and lists ----------------------------------------------------------------------

std::filesystem::path SqliteFolder() {
    std::filesystem::path base;
    // The XDG rule: a relative XDG_DATA_HOME is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeDir = home && home[0] == '/' ? home : "";
        if (homeDir.empty()) {
            if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) homeDir = pw->pw_dir;
        }
        if (homeDir.empty()) throw Error(ErrorKind::Connect, "no home folder for the databases");
        base = std::filesystem::path(homeDir) / ".local" / "share";
    }
    const std::filesystem::path folder = base / "tawqi";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    // The folder holds operators' password hashes and the signatures: the user's alone, and made
    // so again when it was made looser.
    if (mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST)
            throw Error(ErrorKind::Connect,
                        "cannot create " + folder.string() + ": " + std::strerror(errno));
        struct stat st {};
        if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 077) != 0)
            chmod(folder.c_str(), st.st_mode & 07700);
    }
    return folder;
}

std::filesystem::path SqliteFolder(std::string_view configured) {
    if (configured.empty()) return SqliteFolder();
    const std::filesystem::path folder(configured);
    if (!folder.is_absolute())
        throw Error(ErrorKind::Connect, "the data folder \"" + std::string(configured) +
                                            "\" of the installation is not an absolute path");
    // The group's, never everyone's: its owner takes back what others were given.
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 007) != 0)
        chmod(folder.c_str(), st.st_mode & 07770);
    return folder;
}

std::vector<std::string> ListSqliteDatabases(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms do not throw, so a missing or unreadable folder simply gives an empty
    // list.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto& p = it->path();
        if (p.extension() == ".db" && it->is_regular_file(ec) && !p.stem().empty())
            names.push_back(p.stem().string());
    }
    // A directory is read in no particular order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ListPostgresDatabases(std::string_view hostAndPort,
                                               std::string_view role, std::string_view from) {
    std::unique_ptr<Connection> c;
    if (!from.empty()) {
        try {
            c = OpenPostgres(hostAndPort, from, nullptr, role);
        } catch (const Error&) {
            c.reset();  // not on this server, or not ours to open: the maintenance database
        }
    }
    if (!c) c = OpenPostgres(hostAndPort, "postgres", nullptr, role);
    const Result r = c->Query(
        "SELECT datname FROM pg_database WHERE NOT datistemplate AND datallowconn "
        "ORDER BY datname");
    std::vector<std::string> names;
    for (const auto& row : r.rows) names.push_back(AsText(row.at(0)));
    return names;
}

// ---- migrations ----------------------------------------------------------------------------

namespace {

bool SchemaTableExists(Connection& c) {
    // Asks the catalogue, because selecting from a missing table would be an error, and on
    // PostgreSQL would spoil the open transaction. There to_regclass gives NULL for an unknown
    // name, which equals no oid, so the count is 0.
    const Result r = c.engine() == Engine::Sqlite
                         ? c.Query(
                               "SELECT count(*) FROM sqlite_schema "
                               "WHERE type = 'table' AND name = 'tawqi_schema'")
                         : c.Query(
                               "SELECT count(*) FROM pg_catalog.pg_class "
                               "WHERE oid = to_regclass('tawqi_schema')");
    return AsInt(r.rows.at(0).at(0)) > 0;
}

[[noreturn]] void TooNew(int version) {
    throw Error(ErrorKind::Other, "the database's schema version " + std::to_string(version) +
                                      " is newer than this program's (" +
                                      std::to_string(kNewestSchemaVersion) +
                                      "); use a newer program");
}

}  // namespace

int SchemaVersion(Connection& c) {
    if (!SchemaTableExists(c)) return 0;
    const Result r = c.Query("SELECT max(version) FROM tawqi_schema");
    const Value& v = r.rows.at(0).at(0);
    // max() over no rows is NULL, so an empty table counts as version 0, just like a missing one.
    return IsNull(v) ? 0 : static_cast<int>(AsInt(v));
}

int Migrate(Connection& c, int upTo) {
    const int target = upTo < 0 ? kNewestSchemaVersion : std::min(upTo, kNewestSchemaVersion);
    if (detail::kMigrationCount != kNewestSchemaVersion)
        throw Error(ErrorKind::Other, "the program's schema migrations are incomplete");
    if (c.InTransaction())
        throw Error(ErrorKind::Other, "migrations run in transactions of their own");

    // Nothing to do is decided without writing, so a read-only database at the newest
    // version opens fine.
    const int before = SchemaVersion(c);
    if (before > kNewestSchemaVersion) TooNew(before);
    if (before >= target) return before;

    // Each version runs the texts of SchemaScript, so that what a DBA reads is what runs.
    for (;;) {
        Transaction t(c);
        // Another process may be migrating the same database: the opening waits for it, then
        // the version is read again.
        c.ExecuteScript(detail::MigrationOpening(c.engine()));
        const int version = SchemaVersion(c);
        if (version > kNewestSchemaVersion) TooNew(version);
        if (version >= target) {
            t.Commit();
            return version;
        }
        for (const std::string& step : detail::MigrationSteps(c.engine(), version + 1))
            c.ExecuteScript(step);
        t.Commit();
        if (version + 1 >= target) return version + 1;
    }
}

std::string Workstation() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string name = std::string("tawqi@") + host;
    // Cut at a character's start, as the server would otherwise cut it anywhere.
    std::size_t end = std::min<std::size_t>(name.size(), 63);
    while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
    return name;
}

}  // namespace tawqi::bank::sql
