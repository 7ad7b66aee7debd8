// SPDX-License-Identifier: Apache-2.0
// The command line: the tool's own options before the command, and a command's own arguments.
// Every fault is a UsageError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "admin/Command.h"

namespace tawqi::admin {

// What comes before the command: the database, or a request for the help or the version.
struct ToolLine {
    enum class Ask { Command, Help, Version };
    Ask ask = Ask::Command;
    Target target;
    std::size_t command = 0;  // where the command's name is among the arguments
    bool haveDatabase = false;  // most commands need one
};

ToolLine ParseToolLine(std::span<const std::string> args);

std::int64_t IntArg(const std::string& text, const char* what, std::int64_t lo, std::int64_t hi);
bool HasControl(const std::string& s);
std::string TextArg(const std::string& text, const char* what);

// A command's own arguments: positionals and the "--name value" options it knows.
struct CommandArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;

    const std::string* Option(const std::string& name) const {
        const auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second;
    }
};

CommandArgs ParseCommandArgs(std::span<const std::string> args, const std::set<std::string>& known);
void ExpectPositional(const CommandArgs& a, std::size_t count, const char* form);

}  // namespace tawqi::admin
