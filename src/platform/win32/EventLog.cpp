// SPDX-License-Identifier: Apache-2.0
#include "win32/EventLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef TAWQI_HAVE_SYSTEMD
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#endif

namespace tawqi::win32 {

namespace {

// Turns an event into KEY=value lines and hands them to one receiver. ReportEvent has Build clean
// and assemble the lines, then tries a datagram socket named by the environment, else the journal
// in builds that have it, else syslog. The senders share the Entry, and the syslog form relies on
// its order. EventSink makes the same choice without sending.
std::string Clean(std::string_view value) {
    std::string out(value);
    // Compared as unsigned, so the bytes of UTF-8 letters, 0x80 and up, stay; as signed chars they
    // would fall below 0x20 and turn blank.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

struct Entry {
    std::vector<std::string> lines;  // KEY=value
    std::string message;
    int priority = 6;
};

Entry Build(std::string_view messageId, int priority, std::string_view message,
            std::span<const EventField> fields) {
    Entry e;
    // Clamped to 0 to 7: -3 becomes 0 and 12 becomes 7.
    e.priority = priority < 0 ? 0 : priority > 7 ? 7 : priority;
    e.message = Clean(message);
    // Must stay the first line, as SendToSyslog starts at index 1.
    e.lines.push_back("MESSAGE=" + e.message);
    e.lines.push_back("MESSAGE_ID=" + Clean(messageId));
    e.lines.push_back("PRIORITY=" + std::to_string(e.priority));
    e.lines.push_back("SYSLOG_IDENTIFIER=tawqi");
    for (const EventField& f : fields)
        e.lines.push_back(std::string(f.name) + "=" + Clean(f.value));
    return e;
}

const char* SocketPath() {
    const char* path = std::getenv("TAWQI_EVENT_SOCKET");
    return path && path[0] == '/' ? path : nullptr;
}

bool SendToSocket(const char* path, const Entry& e) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, since strcpy also needs room for the NUL.
    if (std::strlen(path) >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path);
    std::string datagram;
    for (const std::string& line : e.lines) datagram += line + "\n";
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address),
                               sizeof address) == static_cast<ssize_t>(datagram.size());
    ::close(fd);
    return sent;
}

#ifdef TAWQI_HAVE_SYSTEMD
bool JournalAnswers() {
    return ::access("/run/systemd/journal/socket", W_OK) == 0;
}

bool SendToJournal(const Entry& e) {
    std::vector<iovec> parts;
    parts.reserve(e.lines.size());
    // The parts point into e.lines without copying, so the entry must stay unchanged until the
    // send returns.
    for (const std::string& line : e.lines)
        parts.push_back({const_cast<char*>(line.data()), line.size()});
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) == 0;
}
#endif

void SendToSyslog(const Entry& e) {
    std::string text = e.message;
    // The message itself is the line's start; every other field follows it.
    for (std::size_t i = 1; i < e.lines.size(); ++i) {
        const std::string& line = e.lines[i];
        const auto eq = line.find('=');
        // Syslog gets these two by other ways, as the call's priority and the openlog name.
        if (line.compare(0, eq, "PRIORITY") == 0 || line.compare(0, eq, "SYSLOG_IDENTIFIER") == 0)
            continue;
        std::string value = line.substr(eq + 1);
        // A double quote inside would end the value early, so a"b goes out as KEY="a'b".
        for (char& c : value)
            if (c == '"') c = '\'';
        text.append(" ").append(line, 0, eq).append("=\"").append(value).append("\"");
    }
    ::openlog("tawqi", LOG_PID, LOG_USER);
    ::syslog(e.priority, "%s", text.c_str());
}

}  // namespace

std::string EventSink() {
    if (SocketPath()) return "socket";
#ifdef TAWQI_HAVE_SYSTEMD
    if (JournalAnswers()) return "journal";
#endif
    return "syslog";
}

void ReportEvent(std::string_view messageId, int priority, std::string_view message,
                 std::span<const EventField> fields) {
    // The calls below may change errno; restoring it lets a caller report an event before looking
    // at its own error.
    const int saved = errno;
    const Entry e = Build(messageId, priority, message, fields);
    if (const char* path = SocketPath()) {
        // The result is ignored: with a socket named, a failed send does not fall back to the
        // journal or syslog.
        SendToSocket(path, e);
    } else {
#ifdef TAWQI_HAVE_SYSTEMD
        if (!(JournalAnswers() && SendToJournal(e))) SendToSyslog(e);
#else
        SendToSyslog(e);
#endif
    }
    errno = saved;
}

}  // namespace tawqi::win32
