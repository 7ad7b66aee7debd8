// SPDX-License-Identifier: Apache-2.0
#include "bank/Events.h"

#include <unistd.h>

#include <vector>

namespace tawqi::bank::events {

namespace {

constexpr EventInfo kCatalog[] = {
    {Event::SignedIn, "e289040ffb8b4311bdde079c34e3193b", 6, "clerk signed in"},
    {Event::SignInFailed, "a4d484b0824547f19765cb971805ba7c", 4, "sign-in refused"},
    {Event::LockedOut, "4b250d1024fd472487ef6d88cfb274b2", 4, "sign-in locked out"},
    {Event::Lookup, "817609b29e0b4e8f8f4fbdf014eec9aa", 6, "account looked up"},
    {Event::Stored, "2bdfac281deb45a7bca413131d9f50fd", 5, "signature stored"},
    {Event::SaveRefused, "c5f05270d27c46f0a70602e4c4b06812", 4, "save refused"},
    {Event::SaveOutcomeUnknown, "4a5a0b0edbc04b33836f3b4893be7689", 3,
     "save outcome unknown: the connection broke before the reply"},
    {Event::Replaced, "86352fb56f1047c882553c33b2f8b526", 5, "signature on file replaced"},
    {Event::ConnectionLost, "352d5ec1bf954462a1dbd1121d546b63", 3,
     "connection to the database lost"},
    {Event::ConnectionRegained, "01ca92bfe4704a2e865a83b73afb3c2d", 5,
     "connection to the database regained"},
    {Event::Failover, "3873818f473e445ea0cab010125e4936", 4, "database host changed"},
    {Event::Approved, "cfe00db83e544009a6735229bc491217", 5, "stored version approved"},
    {Event::Rejected, "6a40a07eefac4a4ca7ba1277eaa75a6b", 4, "stored version rejected"},
};

const std::string& Workstation() {
    static const std::string name = [] {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) return std::string("unknown");
        return std::string(host);
    }();
    return name;
}

}  // namespace

std::span<const EventInfo> Catalog() {
    return kCatalog;
}

void Report(Event event, const Context& where, std::vector<win32::EventField> fields) {
    const EventInfo* info = nullptr;
    for (const EventInfo& e : kCatalog)
        if (e.event == event) info = &e;
    if (!info) return;
    std::vector<win32::EventField> all = {
        {"TAWQI_WORKSTATION", Workstation()},
        {"TAWQI_SERVER", where.server.empty() ? "(local)" : where.server},
        {"TAWQI_DATABASE", where.database},
    };
    if (!where.clerk.empty()) all.push_back({"TAWQI_CLERK", where.clerk});
    if (where.clerkId != 0) all.push_back({"TAWQI_CLERK_ID", std::to_string(where.clerkId)});
    all.insert(all.end(), fields.begin(), fields.end());
    win32::ReportEvent(info->messageId, info->priority, info->message, all);
}

}  // namespace tawqi::bank::events
