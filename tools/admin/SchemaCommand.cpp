// SPDX-License-Identifier: Apache-2.0
#include "admin/SchemaCommand.h"

#include <charconv>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "admin/Admin.h"
#include "admin/Command.h"
#include "bank/sql/Sql.h"

namespace tawqi::admin {

namespace sql = bank::sql;

namespace {

constexpr const char* kForm = "schema [--engine postgres|sqlite] [--from N]";

struct Options {
    std::optional<std::string> engine, from;
};

Options Parse(std::span<const std::string> args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        std::optional<std::string>* slot = name == "--engine" ? &o.engine
                                           : name == "--from" ? &o.from
                                                              : nullptr;
        if (!slot)
            throw std::invalid_argument(name.rfind("-", 0) == 0 ? "unknown option " + name
                                                                : "usage: " + std::string(kForm));
        if (!value) {
            if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value");
            value = args[++i];
        }
        if (*slot) throw std::invalid_argument(name + " is given twice");
        *slot = *value;
    }
    return o;
}

}  // namespace

int SchemaCommand(bool server, std::span<const std::string> args, std::ostream& out,
                  std::ostream& err) {
    try {
        const Options o = Parse(args);
        sql::Engine engine = server ? sql::Engine::Postgres : sql::Engine::Sqlite;
        if (o.engine && *o.engine == "postgres")
            engine = sql::Engine::Postgres;
        else if (o.engine && *o.engine == "sqlite")
            engine = sql::Engine::Sqlite;
        else if (o.engine)
            throw std::invalid_argument("--engine is postgres or sqlite, not \"" + *o.engine +
                                        "\"");
        int from = 0;
        if (o.from) {
            const char* end = o.from->data() + o.from->size();
            const auto [p, ec] = std::from_chars(o.from->data(), end, from);
            if (o.from->empty() || ec != std::errc() || p != end || from < 0 ||
                from > sql::kNewestSchemaVersion)
                throw std::invalid_argument("--from must be a schema version from 0 to " +
                                            std::to_string(sql::kNewestSchemaVersion) + ", not \"" +
                                            *o.from + "\"");
        }
        out << sql::SchemaScript(engine, from);
        return kExitOk;
    } catch (const std::invalid_argument& e) {
        err << "tawqi-admin: " << e.what() << "\nRun \"tawqi-admin --help\" for usage.\n";
        return kExitUsage;
    }
}

}  // namespace tawqi::admin

namespace tawqi::admin::command {

int Schema(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream& err) {
    return SchemaCommand(!t.server.empty(), args, out, err);
}

}  // namespace tawqi::admin::command
