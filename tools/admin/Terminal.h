// SPDX-License-Identifier: Apache-2.0
// Passwords at the terminal: asked for twice without echo (echo comes back on however the
// prompt ends), or read as one line of standard input; held in memory that is wiped after use.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>

namespace tawqi::admin {

// A password string that is wiped when it goes.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string s) : s_(std::move(s)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& o) noexcept : s_(std::move(o.s_)) { o.Wipe(); }
    Secret& operator=(Secret&& o) noexcept {
        Wipe();
        s_ = std::move(o.s_);
        o.Wipe();
        return *this;
    }
    ~Secret() { Wipe(); }
    const std::string& str() const { return s_; }

private:
    void Wipe();
    std::string s_;
};

// A password for `login` that the rules allow (12 characters at least, not the login), or a
// Failure that says why not.
Secret ReadPassword(std::istream& in, std::ostream& err, const std::string& login);

std::string HashOf(const Secret& password);

// Standard error on a terminal: there a long command shows its progress on one line.
bool IsTerminal(std::ostream& err);

}  // namespace tawqi::admin
