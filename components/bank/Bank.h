// SPDX-License-Identifier: Apache-2.0
// The bank object's state and work, apart from how callers reach it by member name: one
// connection, the signed-in user, and the one current list that every list call replaces.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bank/Events.h"
#include "bank/sql/Sql.h"
#include "picture/Picture.h"
#include "vb/Variant.h"

namespace tawqi::bank {

// The rows of the last list or query call.
class ReferenceList {
public:
    void Clear();
    void Replace(sql::Result result);
    std::int32_t RecordCount() const;
    std::int32_t FieldCount() const;
    // Row from 1, column from 0; kOutOfRange outside the list.
    vb::Variant At(std::int64_t row, std::int64_t column) const;

private:
    std::vector<std::string> columns_;
    std::vector<std::vector<sql::Value>> rows_;
};

// A value from the database as callers read it: integers as Long (Double beyond 32 bits),
// reals as Double, text, NULL as Null.
vb::Variant ToVariant(const sql::Value& value);

// Newest of a family of databases: the greatest suffix after `prefix` (longer first, then by
// text, so 2026 > 2025 and 10 > 9). Suffixes with a further '_' belong to other names.
std::optional<std::string> NewestDatabase(std::string_view prefix,
                                          const std::vector<std::string>& names);

struct SignedInUser {
    std::int64_t id = 0;
    std::string name;
    std::string accountNumber;
    std::int64_t branch = 0;
};

enum class ReferenceKind { AccountType, CustType, CustClass, Currency };

class Bank {
public:
    Bank();
    ~Bank();

    void SetAppId(std::int16_t appId) { appId_ = appId; }
    std::int16_t AppId() const { return appId_; }

    void CloseConnection();
    void OpenConnection(std::string_view server, std::string_view database);
    // host:port of the server the connection is on now; empty on an embedded database.
    std::string ServerInUse() const { return connection_ ? connection_->ServerInUse() : ""; }
    vb::Variant SystemValue(std::string_view name);

    void Login(std::string_view name, std::string_view password);
    const SignedInUser& User() const { return user_; }
    vb::Variant BankId();
    vb::Variant BranchId();

    void LoadReferenceList(ReferenceKind kind);
    vb::Variant DefaultCurrency();
    void AccountList(std::string_view query);
    void AgentList(double accountId);
    void Run(std::string_view query, std::string_view accessCode);

    // The newest signature on file, or the error code its answer is (nothing on file, a damaged
    // picture): those are everyday answers, returned rather than raised. 0 with the picture.
    struct Signature {
        picture::PictureRef picture;
        std::int32_t error = 0;
    };
    Signature FindSignature(double accountId, std::int64_t kind, double agentId);
    // True when the version stored waits for a second officer's approval (four eyes).
    bool SaveSignature(double accountId, std::int64_t kind, std::string_view windowsPath,
                       double agentId);

    ReferenceList& List() { return list_; }

    // Four eyes (the Review part). Sys_FourEyes as the desks read it: 0 off, 1 a replacement
    // waits for a second officer, 2 every specimen waits.
    std::int32_t FourEyes();
    bool IsChecker();
    // The pending specimens this checker may decide, oldest first, as the current list.
    void PendingList();
    // The picture of a pending "made" step, or of one stored version (checkers only); raises
    // kNoSignature for none, kCorruptSignature for damaged bytes.
    picture::PictureRef PendingPicture(double step);
    void VersionList(double accountId, std::int64_t kind, double agentId);
    picture::PictureRef VersionPicture(double accountId, std::int64_t kind, double agentId,
                                       double version);
    void Decide(double step, bool approve, std::string_view sha256, std::string_view reason);
    // Who made the person's pending specimen, and when (the desk's time, "YYYY-MM-DD HH:MM");
    // empty when none waits.
    struct Pending {
        std::string maker, madeAt;
    };
    Pending PendingOf(double accountId, std::int64_t kind, double agentId);

    // The bank object's members tell the bank how each call went, for the events of a
    // connection lost, regained or moved to another host.
    void BeginCall() { usedConnection_ = false; }
    void CallSucceeded();
    void CallFailed(const sql::Error& e);
    // Where the connection goes now (engine, database, host), for the desk's diagnosis.
    std::string ConnectionDescription() const;

private:
    events::Context Where() const;
    void LoginChecked(std::string_view name, std::string_view password);
    void SaveChecked(double accountId, std::int64_t kind, std::string_view windowsPath,
                     double agentId);
    sql::Connection& Connected();
    sql::Connection& SignedIn();
    void Open(std::string_view server, std::string_view database);
    // Runs a list statement: the list is empty unless it succeeds.
    void ReplaceList(const std::function<sql::Result(sql::Connection&)>& run, bool needsUser);
    // The size limit as last read, read again when `fresh` or once it is older than a minute.
    std::int64_t SignSizeLimitKB(sql::Connection& c, bool fresh);
    void ForgetOnFile();
    void LoginOnServer(std::string_view name, std::string_view password);
    void LoginEmbedded(std::string_view name, std::string_view password);
    void StoreOnServer(sql::Connection& c, std::int64_t account, std::int64_t kind,
                       std::int64_t agent, sql::Blob data);
    // A save that is not known to be stored or not: asked of the servers until one answers,
    // for up to the installation's time. True stored, false not (and never will be), nullopt
    // when no server answered in time.
    struct UnknownSave;
    std::optional<bool> AskOutcome(sql::Connection& c, const UnknownSave& save,
                                   std::chrono::steady_clock::duration patience);
    void ResolveUnknownSaves(sql::Connection& c);
    void StoreEmbedded(sql::Connection& c, std::int64_t account, std::int64_t kind,
                       std::int64_t agent, sql::Blob data);
    void DecideEmbedded(sql::Connection& c, std::int64_t step, bool approve,
                        const std::string& sha256, const std::string& reason);
    // The signed-in clerk may read and decide as a checker on the embedded engine, or
    // kNotChecker.
    void RequireEmbeddedChecker(sql::Connection& c);
    picture::PictureRef CheckedPicture(const sql::Result& r);

    std::unique_ptr<sql::Connection> connection_;
    // Where the connection goes, for the clerk's own session on a server.
    std::string server_, database_;
    bool clerkSession_ = false;  // the connection is a clerk's own session on a server
    // Why the last OpenConnection failed, for the not-connected error of the calls after it.
    std::string connectFailure_;
    SignedInUser user_;
    ReferenceList list_;

    // What the current lookup has learnt of its account's signatures, kept until the next
    // lookup or save so that a probe and the fetch after it cost one round trip, not two each.
    // Account, agent, kind.
    using SignatureKey = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
    struct Fetched {
        picture::PictureRef picture;  // null when the fetch raised `error`
        std::int32_t error = 0;
    };
    std::int64_t onFileAccount_ = 0;  // the account whose (agent, kind) on file are known; 0 none
    std::set<std::pair<std::int64_t, std::int64_t>> onFile_;
    std::map<std::pair<std::int64_t, std::int64_t>, Pending> pending_;  // (agent, kind)
    std::map<SignatureKey, Fetched> fetched_;

    // Saves whose outcome no server could tell in time, kept until the same clerk's next save
    // of the same person or next sign-in learns it, so that a save made again is never
    // stored twice.
    struct UnknownSave {
        std::string saveId, login, server, database, sha256;
        std::int64_t account = 0, kind = 0, agent = 0;
    };
    std::vector<UnknownSave> unknown_;
    std::string login_;  // the signed-in clerk's login

    std::optional<sql::Value> bankId_;
    std::optional<std::int64_t> signSizeKB_;
    std::chrono::steady_clock::time_point signSizeReadAt_;
    std::int16_t appId_ = 0;

    // For the events: what the last save became, how the connection stands (who signed in is
    // login_, above).
    std::string lastSaveId_;
    std::int64_t lastVersion_ = 0;
    bool lastPending_ = false;  // the save's version waits for a second officer
    bool usedConnection_ = false;
    bool connectionLost_ = false;
    std::string describedAs_;  // the connection's host as last seen; empty before the first
};

namespace detail {
// Tests only: runs inside the save's transaction, after its row is written and before commit,
// so that a test can break the connection at the one moment that matters.
using SaveHook = void (*)(void* context);
void SetSaveHook(SaveHook hook, void* context);
}  // namespace detail

}  // namespace tawqi::bank
