// SPDX-License-Identifier: Apache-2.0
#include "admin/Terminal.h"

#include <signal.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>

#include "admin/Command.h"
#include "bank/auth/Password.h"
#include "vb/Variant.h"

namespace tawqi::admin {

namespace {

// Echo goes back on even when the prompt is interrupted.
struct termios g_savedTerminal;
volatile sig_atomic_t g_echoOff = 0;

void RestoreTerminalAndDie(int sig) {
    if (g_echoOff) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    signal(sig, SIG_DFL);
    raise(sig);
}

class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
        struct termios quiet = g_savedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        oldInt_ = signal(SIGINT, RestoreTerminalAndDie);
        oldTerm_ = signal(SIGTERM, RestoreTerminalAndDie);
        oldHup_ = signal(SIGHUP, RestoreTerminalAndDie);
        g_echoOff = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) g_echoOff = 0;
        active_ = true;
    }
    ~EchoOff() {
        if (!active_) return;
        if (g_echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        g_echoOff = 0;
        signal(SIGINT, oldInt_);
        signal(SIGTERM, oldTerm_);
        signal(SIGHUP, oldHup_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
    void (*oldInt_)(int) = SIG_DFL;
    void (*oldTerm_)(int) = SIG_DFL;
    void (*oldHup_)(int) = SIG_DFL;
};

bool IsTerminal(std::istream& in) {
    return &in == &std::cin && isatty(STDIN_FILENO) == 1;
}

std::optional<Secret> ReadLine(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) {
        sodium_memzero(line.data(), line.size());
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Secret(std::move(line));
}

constexpr std::ptrdiff_t kMinPasswordCharacters = 12;

}  // namespace

void Secret::Wipe() {
    if (!s_.empty()) sodium_memzero(s_.data(), s_.size());
    s_.clear();
}

// One line of standard input, or on a terminal a prompt without echo, asked twice.
Secret ReadPassword(std::istream& in, std::ostream& err, const std::string& login) {
    constexpr std::size_t kMaxLength = 1024;
    std::optional<Secret> first;
    if (IsTerminal(in)) {
        err << "New password for " << login << ": " << std::flush;
        {
            EchoOff quiet;
            first = ReadLine(in);
        }
        if (first) {
            err << "Again: " << std::flush;
            std::optional<Secret> again;
            {
                EchoOff quiet;
                again = ReadLine(in);
            }
            if (!again || again->str() != first->str())
                throw Failure("the two passwords differ; nothing was changed");
        }
    } else {
        first = ReadLine(in);
    }
    if (!first) throw Failure("no password on standard input; nothing was changed");
    if (first->str().empty()) throw Failure("an empty password is refused; nothing was changed");
    if (first->str().size() > kMaxLength)
        throw Failure("the password is longer than 1024 bytes; nothing was changed");
    // Characters, not bytes: an Arabic password is not twice as strong as it looks.
    const std::string& p = first->str();
    const auto characters = std::count_if(
        p.begin(), p.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
    if (characters < kMinPasswordCharacters)
        throw Failure("a password has at least " + std::to_string(kMinPasswordCharacters) +
                      " characters; nothing was changed");
    if (vb::EqualsNoCaseAscii(p, login))
        throw Failure("the password is the login name; nothing was changed");
    return std::move(*first);
}

std::string HashOf(const Secret& password) {
    return bank::auth::HashPassword(password.str());
}

bool IsTerminal(std::ostream& err) {
    return &err == &std::cerr && isatty(STDERR_FILENO) == 1;
}

}  // namespace tawqi::admin
