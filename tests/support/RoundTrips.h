// SPDX-License-Identifier: Apache-2.0
// A proxy on loopback in front of the tests' PostgreSQL server (127.0.0.1:$PGPORT) that counts
// round trips: each time the client sends after the server has answered, the client is waiting
// on the link once more. Used in the clear (PGSSLMODE=disable), so nothing but the protocol
// passes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tawqi::test {

class RoundTripCounter {
public:
    RoundTripCounter() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 8);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RoundTripCounter() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    RoundTripCounter(const RoundTripCounter&) = delete;
    RoundTripCounter& operator=(const RoundTripCounter&) = delete;

    // host:port for the door.
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }

    // The round trips since the last call; complete once the client has its answer.
    int Take() {
        answered_ = true;
        return trips_.exchange(0);
    }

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
        a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port ? port : "5432")));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(client);
            close(server);
            return;
        }
        char buffer[65536];
        for (;;) {
            pollfd fds[] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 2, 200) < 0 || stop_) break;
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                // Counted before it is passed on, so the count is in before any answer.
                if (answered_.exchange(false)) ++trips_;
                if (write(server, buffer, static_cast<std::size_t>(n)) != n) break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = read(server, buffer, sizeof buffer);
                if (n <= 0) break;
                answered_ = true;
                if (write(client, buffer, static_cast<std::size_t>(n)) != n) break;
            }
        }
        close(client);
        close(server);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> answered_{true};
    std::atomic<int> trips_{0};
    std::thread thread_;
};

}  // namespace tawqi::test
