// SPDX-License-Identifier: Apache-2.0
#include "admin/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "bank/sql/Sql.h"
#include "vb/Variant.h"

namespace tawqi::admin {

namespace {

std::optional<std::int64_t> ParseInt(const std::string& text, std::int64_t lo, std::int64_t hi) {
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi) return std::nullopt;
    return v;
}

// Database names become file names and PostgreSQL identifiers: a plain word only.
std::string DatabaseName(const std::string& name) {
    const bool ok = !name.empty() && name.size() <= 63 && name.front() != '-' &&
                    std::all_of(name.begin(), name.end(), [](char ch) {
                        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                               (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
                    });
    if (!ok)
        throw UsageError("the database name \"" + name +
                         "\" must be 1 to 63 letters, digits, '_' or '-'");
    return name;
}

bool IsPasswordOption(const std::string& a) {
    static const char* const names[] = {"--password", "--passwd", "--pass", "--pw", "-p"};
    for (const char* n : names) {
        const std::string name = n;
        if (a == name || a.rfind(name + "=", 0) == 0) return true;
    }
    return false;
}

bool IsLocal(const std::string& server) {
    return server.empty() || vb::EqualsNoCaseAscii(server, "(local)");
}

}  // namespace

ToolLine ParseToolLine(std::span<const std::string> args) {
    // Checked first and said plainly: a password in the arguments would sit in the shell's
    // history and in every process listing. The value itself is never repeated.
    if (std::any_of(args.begin(), args.end(), IsPasswordOption))
        throw UsageError(
            "passwords are never taken from the command line; give the password on standard"
            " input or at the prompt");

    ToolLine line;
    Target& target = line.target;
    bool haveDatabase = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            line.ask = ToolLine::Ask::Help;
            return line;
        }
        if (a == "--version") {
            line.ask = ToolLine::Ask::Version;
            return line;
        }
        std::string name = a;
        std::optional<std::string> value;
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        if (name != "--server" && name != "--database") {
            if (!a.empty() && a[0] == '-') throw UsageError("unknown option " + name);
            break;
        }
        if (!value) {
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            value = args[++i];
        }
        if (name == "--server") {
            if (HasControl(*value)) throw UsageError("the server has control characters");
            target.server = IsLocal(*value) ? std::string() : *value;
            try {
                if (!target.server.empty()) bank::sql::ParseServerList(target.server);
            } catch (const bank::sql::Error& e) {
                throw UsageError(e.what());
            }
        } else {
            target.database = DatabaseName(*value);
            haveDatabase = true;
        }
    }
    if (i >= args.size()) throw UsageError("no command given");
    line.haveDatabase = haveDatabase;
    line.command = i;
    return line;
}

std::int64_t IntArg(const std::string& text, const char* what, std::int64_t lo, std::int64_t hi) {
    const auto v = ParseInt(text, lo, hi);
    if (!v)
        throw UsageError(std::string(what) + " must be a whole number from " + std::to_string(lo) +
                         " to " + std::to_string(hi) + ", not \"" + text + "\"");
    return *v;
}

bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
}

// Free text that is stored and shown: a name, a login. Control characters would garble the
// listings and the program's labels.
std::string TextArg(const std::string& text, const char* what) {
    if (text.empty() || HasControl(text) || text.front() == ' ' || text.back() == ' ')
        throw UsageError(std::string(what) +
                         " must be non-empty, without control characters or outer blanks");
    return text;
}

CommandArgs ParseCommandArgs(std::span<const std::string> args,
                             const std::set<std::string>& known) {
    CommandArgs parsed;
    bool onlyPositional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (onlyPositional || a.size() < 2 || a[0] != '-') {
            parsed.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = a;
        std::optional<std::string> value;
        if (const auto eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        if (!known.contains(name)) throw UsageError("unknown option " + name);
        if (!value) {
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            value = args[++i];
        }
        if (parsed.options.contains(name)) throw UsageError(name + " is given twice");
        parsed.options[name] = *value;
    }
    return parsed;
}

void ExpectPositional(const CommandArgs& a, std::size_t count, const char* form) {
    if (a.positional.size() != count) throw UsageError(std::string("usage: ") + form);
}

}  // namespace tawqi::admin
