// SPDX-License-Identifier: Apache-2.0
// Structured events for the machine's log: the system journal where it runs, else syslog.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tawqi::win32 {

struct EventField {
    std::string_view name;  // upper case, digits and '_', as the journal's field names
    std::string value;
};

// One event: MESSAGE_ID (32 hex digits), PRIORITY (syslog's 0-7), MESSAGE and the fields, with
// SYSLOG_IDENTIFIER=tawqi. A field's control characters go as blanks, so that no value forges
// another field or line. Never fails: an event that cannot be written is dropped.
//
// Where it goes: the datagram socket TAWQI_EVENT_SOCKET names, when set to an absolute path
// (the journal's native form, one KEY=value line each, for tests and collectors of one's own);
// else the journal (sd_journal_send) when this build has it and the journal answers; else
// syslog, the fields after the message as KEY="value".
void ReportEvent(std::string_view messageId, int priority, std::string_view message,
                 std::span<const EventField> fields);

// Which of the three the next event goes to: "socket", "journal" or "syslog".
std::string EventSink();

}  // namespace tawqi::win32
