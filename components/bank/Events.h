// SPDX-License-Identifier: Apache-2.0
// The bank object's events for the machine's log, each with an id of its own that the bank's
// log collector filters on (the catalog data/tawqi.catalog explains each one).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "win32/EventLog.h"

namespace tawqi::bank::events {

enum class Event {
    SignedIn,
    SignInFailed,
    LockedOut,
    Lookup,
    Stored,
    SaveRefused,
    SaveOutcomeUnknown,
    Replaced,
    ConnectionLost,
    ConnectionRegained,
    Failover,
    // Four eyes: a second clerk's approval or rejection of a stored version, once it exists.
    Approved,
    Rejected,
};

struct EventInfo {
    Event event;
    const char* messageId;  // 128 bits, as 32 hex digits
    int priority;           // syslog's
    const char* message;
};

std::span<const EventInfo> Catalog();

// Who and where: never a password, an account's number or a person's name. The clerk is the
// login name; the record an internal id and version.
struct Context {
    std::string clerk;
    std::int64_t clerkId = 0;
    std::string server;  // "(local)" for the embedded engine
    std::string database;
};

void Report(Event event, const Context& where, std::vector<win32::EventField> fields);

}  // namespace tawqi::bank::events
