// SPDX-License-Identifier: Apache-2.0
// A TCP relay between a desk and the PostgreSQL server of the tests that counts round trips: a
// round trip is the desk sending after the server has answered, however many packets either
// side's part takes. What the desk waits on over a branch's link is exactly this count.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tawqi::test {

class WireCount {
public:
    WireCount() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 16);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~WireCount() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    WireCount(const WireCount&) = delete;
    WireCount& operator=(const WireCount&) = delete;

    // The server as a desk names it, through the relay.
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
    // Round trips on every connection since the last Reset (connections' start-ups included).
    std::int64_t RoundTrips() const { return trips_; }
    void Reset() { trips_ = 0; }

private:
    void Serve() {
        std::vector<std::thread> links;
        while (!stop_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) break;
            links.emplace_back([this, client] { Relay(client); });
        }
        for (auto& t : links) t.join();
    }

    void Relay(int client) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        const char* port = std::getenv("PGPORT");
        a.sin_port = htons(static_cast<std::uint16_t>(port ? std::atoi(port) : 5432));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        char buffer[65536];
        bool answered = true;  // the desk's first word starts the first round trip
        for (;;) {
            pollfd fds[] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 200) < 0 || stop_) break;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                if (answered) ++trips_;
                answered = false;
                if (::write(server, buffer, static_cast<std::size_t>(n)) != n) break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(server, buffer, sizeof buffer);
                if (n <= 0) break;
                answered = true;
                if (::write(client, buffer, static_cast<std::size_t>(n)) != n) break;
            }
        }
        ::close(client);
        ::close(server);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> trips_{0};
    std::thread thread_;
};

}  // namespace tawqi::test
