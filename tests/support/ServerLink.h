// SPDX-License-Identifier: Apache-2.0
// Proxies on loopback in front of the tests' PostgreSQL server (127.0.0.1:$PGPORT), to see and
// upset what passes between a client and the server: each connection's chunks go through
// handlers that pass them on, keep them back or cut the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tawqi::test {

enum class Pass { On, Keep, Cut };

// A socket listening on 127.0.0.1 at a port the system chose, which goes into `port`.
inline int ListenOnLoopback(int& port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 8);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return listener;
}

// What one connection does with what the client sent and with what the server answered.
struct LinkHandlers {
    std::function<Pass(std::string_view)> fromClient, fromServer;
    // Asked every fifth of a second while neither side sends: Cut ends the connection then.
    std::function<Pass()> whileQuiet = {};
};

class ServerProxy {
public:
    // `handlers` makes the handlers of each new connection; it runs on the proxy's threads.
    // `target` is the server's port on loopback; 0 for $PGPORT.
    explicit ServerProxy(std::function<LinkHandlers()> handlers, int target = 0)
        : handlers_(std::move(handlers)), target_(target) {
        listener_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ServerProxy() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    ServerProxy(const ServerProxy&) = delete;
    ServerProxy& operator=(const ServerProxy&) = delete;

    // host:port for the door: the name the server's certificate gives, so that the door's
    // verify-full holds through the proxy (it listens on 127.0.0.1, which localhost reaches).
    std::string Server() const { return "localhost:" + std::to_string(port_); }

private:
    void Serve() {
        std::vector<std::thread> links;
        while (!stop_) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) break;
            links.emplace_back([this, client] { Forward(client); });
        }
        for (auto& t : links) t.join();
    }

    void Forward(int client) {
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        const char* port = std::getenv("PGPORT");
        a.sin_port =
            htons(static_cast<std::uint16_t>(target_ ? target_ : std::atoi(port ? port : "5432")));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) Pump(client, server);
        close(client);
        close(server);
    }

    void Pump(int client, int server) {
        const LinkHandlers handlers = handlers_();
        char buffer[65536];
        // Reads a chunk from `from` and hands it on to `to` as `handler` decides.
        const auto move = [&](int from, int to,
                              const std::function<Pass(std::string_view)>& handler) {
            const ssize_t n = read(from, buffer, sizeof buffer);
            if (n <= 0) return false;
            switch (handler(std::string_view(buffer, static_cast<std::size_t>(n)))) {
                case Pass::Cut:
                    return false;
                case Pass::Keep:
                    return true;
                case Pass::On:
                    return write(to, buffer, static_cast<std::size_t>(n)) == n;
            }
            return false;
        };
        for (;;) {
            pollfd fds[] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            const int ready = poll(fds, 2, 200);
            if (ready < 0 || stop_) return;
            if (ready == 0 && handlers.whileQuiet && handlers.whileQuiet() == Pass::Cut) return;
            if ((fds[0].revents & (POLLIN | POLLHUP)) && !move(client, server, handlers.fromClient))
                return;
            if ((fds[1].revents & (POLLIN | POLLHUP)) && !move(server, client, handlers.fromServer))
                return;
        }
    }

    std::function<LinkHandlers()> handlers_;
    int target_ = 0;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Counts round trips: each time the client sends after the server has answered, the client is
// waiting on the link once more, however many chunks either side's part takes. Only who speaks
// when is counted, so TLS changes nothing once its handshake is done.
class RoundTripCounter {
public:
    std::string Server() const { return proxy_.Server(); }

    // The round trips since the last call; complete once the client has its answer.
    int Take() {
        answered_ = true;
        return trips_.exchange(0);
    }

private:
    std::atomic<bool> answered_{true};
    std::atomic<int> trips_{0};
    // Last, so that it stops before the counts go.
    ServerProxy proxy_{[this] {
        return LinkHandlers{[this](std::string_view) {
                                // Counted before it is passed on, so the count is in before
                                // any answer.
                                if (answered_.exchange(false)) ++trips_;
                                return Pass::On;
                            },
                            [this](std::string_view) {
                                answered_ = true;
                                return Pass::On;
                            }};
    }};
};

}  // namespace tawqi::test
