// SPDX-License-Identifier: Apache-2.0
// Runs a program of the build (tawqi-admin) as the tests and benches need it: no shell, the
// input on its standard input (a password never goes on a command line), its output kept.
// Needs nothing of the test framework, so the benches use it too.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/Files.h"

extern char** environ;

namespace tawqi::test {

struct ToolRun {
    int code = -1;  // the exit code; -1 when it could not run or did not exit
    std::string out, err;
    long peakKb = 0;  // its peak resident memory (the kernel's high-water mark), in KiB
};

// Runs a program without a shell: these arguments, `input` on its standard input, these
// variables set in its environment over ours. Its output comes back in full.
inline ToolRun RunTool(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
    namespace fs = std::filesystem;
    ToolRun run;
    // Everything the child needs is built before the fork: after it only async-safe calls.
    const std::string exe = program.string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string_view var(*e);
        bool replaced = false;
        for (const auto& [name, value] : env)
            replaced = replaced || (var.starts_with(name) && var.size() > name.size() &&
                                    var[name.size()] == '=');
        if (!replaced) vars.emplace_back(var);
    }
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    std::string outName = (fs::temp_directory_path() / "tawqi-tool-out-XXXXXX").string();
    std::string errName = (fs::temp_directory_path() / "tawqi-tool-err-XXXXXX").string();
    const int out = mkstemp(outName.data());
    const int err = mkstemp(errName.data());
    int in[2] = {-1, -1};
    if (out < 0 || err < 0 || pipe(in) != 0) {
        run.err = "cannot set up the run of " + exe;
    } else if (const pid_t pid = fork(); pid == 0) {
        dup2(in[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        close(in[0]);
        close(in[1]);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    } else if (pid > 0) {
        close(in[0]);
        in[0] = -1;
        // The input is a line or two, well within what a pipe holds.
        for (std::size_t done = 0; done < input.size();) {
            const ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        close(in[1]);
        in[1] = -1;
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status))
            run.code = WEXITSTATUS(status);
        run.peakKb = usage.ru_maxrss;
        run.out = ReadFile(outName);
        run.err = ReadFile(errName);
    }
    for (int fd : {in[0], in[1], out, err})
        if (fd >= 0) close(fd);
    std::error_code ec;
    fs::remove(outName, ec);
    fs::remove(errName, ec);
    return run;
}

}  // namespace tawqi::test
