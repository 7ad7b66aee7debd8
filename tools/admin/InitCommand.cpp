// SPDX-License-Identifier: Apache-2.0
// init: the database made, or its schema brought to the newest version.
#include "admin/Command.h"

#include <ostream>

#include "admin/CommandLine.h"
#include "admin/Database.h"
#include "bank/sql/Sql.h"

namespace tawqi::admin {

namespace sql = bank::sql;

namespace command {

int Init(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream&) {
    ExpectPositional(ParseCommandArgs(args, {}), 0, "init");
    auto c = Open(t, true, out);
    const int version = sql::Migrate(*c);
    out << c->Describe() << ": schema version " << version << "\n";
    return kExitOk;
}

}  // namespace command

}  // namespace tawqi::admin
