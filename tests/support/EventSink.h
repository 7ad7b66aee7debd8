// SPDX-License-Identifier: Apache-2.0
// The events the program sends, read back from a datagram socket of the test's own
// (TAWQI_EVENT_SOCKET), one map of fields per event, in the order they came.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/Files.h"
#include "win32/Win32.h"

namespace tawqi::test {

using Event = std::map<std::string, std::string>;

class EventSink {
public:
    explicit EventSink(const std::string& name)
        : path_(win32::PrivateTempFolder() / ("events-" + name + ".sock")) {
        std::filesystem::remove(path_);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        env_ = std::make_unique<ScopedEnv>("TAWQI_EVENT_SOCKET", path_.string());
    }
    ~EventSink() {
        env_.reset();
        if (fd_ >= 0) ::close(fd_);
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;

    bool bound() const { return bound_; }

    // Every event sent since the last call; the raw text of each is kept in `raw`.
    std::vector<Event> Take() {
        std::vector<Event> events;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            const std::string text(buffer, std::size_t(n));
            raw += text;
            Event e;
            std::size_t start = 0;
            while (start < text.size()) {
                const auto end = text.find('\n', start);
                const std::string line = text.substr(start, end - start);
                const auto eq = line.find('=');
                if (eq != std::string::npos) e[line.substr(0, eq)] = line.substr(eq + 1);
                if (end == std::string::npos) break;
                start = end + 1;
            }
            events.push_back(std::move(e));
        }
        return events;
    }

    std::string raw;

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool bound_ = false;
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace tawqi::test
