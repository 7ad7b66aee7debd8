// SPDX-License-Identifier: Apache-2.0
// A bank's central server fails over while four desks save: a cluster of three PostgreSQL nodes
// run by pg_auto_failover (scripts/ha-cluster.sh), a synchronous standby, the primary killed at
// random moments (pg_ctl stop -m immediate, and once SIGKILL of its postmaster), a standby
// promoted, and the old primary brought back as a standby while the desks go on. Every save's
// picture is its own, so what each desk was told can be checked against what is stored: every
// save told stored is there once, every save told not stored is not there, and a save whose
// outcome could not be told is made again and then is there once. Versions run 1, 2, 3 per
// person, and the administrator's check passes.
// TAWQI_FAILOVER_SOAK=N makes N rounds of kills instead of two.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bank/Errors.h"
#include "bank/Seed.h"
#include "bank/auth/Stamp.h"
#include "com/Com.h"
#include "support/Files.h"
#include "support/ServerLink.h"
#include "win32/Win32.h"

namespace tawqi::bank::testing {
namespace {

namespace fs = std::filesystem;
using com::Arg;
using vb::Variant;
namespace err = bank::error;

constexpr int kDesks = 4;
constexpr int kSavesEach = 250;  // 1,000 in all, at the least
constexpr int kAccounts = 2, kAgentsEach = 2;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A command's output and whether it succeeded.
std::pair<bool, std::string> Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {false, {}};
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    const int status = pclose(p);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, out};
}

const std::string kScript = std::string(TAWQI_SOURCE_DIR) + "/scripts/ha-cluster.sh";

// The cluster for the whole program, started once and stopped at its end.
class Cluster {
public:
    static Cluster& Get() {
        static Cluster cluster;
        return cluster;
    }
    bool Up() const { return !servers_.empty(); }
    const std::string& Why() const { return why_; }
    const std::string& Servers() const { return servers_; }
    int Monitor() const { return monitor_; }

    int Primary() const {
        const auto [ok, out] = Shell(Command("primary"));
        return ok ? std::atoi(out.c_str()) : 0;
    }
    bool Run(const std::string& args) const {
        return Shell(Command(args) + " >/dev/null 2>&1").first;
    }
    std::string State() const { return Shell(Command("state")).second; }

    void Stop() {
        if (dir_.empty()) return;
        Shell("bash -c 'export TAWQI_HA_DIR=" + dir_ + " TAWQI_HA_MONITOR=" +
              std::to_string(monitor_) + "; source " + kScript + " && stop_ha_cluster'");
        dir_.clear();
        servers_.clear();
    }
    ~Cluster() { Stop(); }

private:
    Cluster() {
        if (!Shell("command -v pg_autoctl >/dev/null 2>&1").first) {
            why_ =
                "pg_autoctl is not installed (scripts/setup.sh --test installs "
                "postgresql-15-auto-failover)";
            return;
        }
        const auto [ok, out] = Shell("bash -c 'source " + kScript +
                                     " && start_ha_cluster >&2 && echo \"$TAWQI_HA_DIR\" && "
                                     "echo \"$TAWQI_HA_MONITOR\" && echo \"$TAWQI_HA_SERVERS\"'");
        std::istringstream lines(out);
        std::string monitor;
        std::getline(lines, dir_);
        std::getline(lines, monitor);
        std::getline(lines, servers_);
        monitor_ = std::atoi(monitor.c_str());
        if (!ok || servers_.empty()) {
            why_ = "the cluster did not start: " + out;
            servers_.clear();
        }
    }
    std::string Command(const std::string& args) const {
        return "TAWQI_HA_DIR=" + dir_ + " TAWQI_HA_MONITOR=" + std::to_string(monitor_) + " bash " +
               kScript + " " + args;
    }

    std::string dir_, servers_, why_;
    int monitor_ = 0;
};

// A signature's JPEG made unique by a comment segment naming its save.
std::string Picture(const std::string& base, const std::string& name) {
    std::string comment = "\xFF\xFE";
    const std::size_t length = name.size() + 2;
    comment += static_cast<char>(length >> 8);
    comment += static_cast<char>(length & 0xFF);
    comment += name;
    std::string out = base;
    out.insert(2, comment);
    return out;
}

std::string BaseJpeg() {
    QImage image(60, 30, QImage::Format_RGB32);
    image.fill(QColor(40, 40, 40));
    for (int x = 0; x < 60; ++x) image.setPixel(x, (x * 7) % 30, qRgb(250, 250, 250));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes.toStdString();
}

// One save as its desk saw it.
struct Told {
    int desk = 0, save = 0;
    std::int64_t account = 0, agent = 0;
    char outcome = '?';  // S stored, L lost (not stored), U not yet known, E another refusal
    int error = 0;
    std::int64_t start = 0, end = 0;
    std::string sha256;
};

// Proxies in front of each node that now and then cut a desk's link: before a save's request,
// after its commit, or while it runs.
class CuttingLinks {
public:
    explicit CuttingLinks(const std::string& servers, unsigned seed) : random_(seed) {
        std::stringstream list(servers);
        std::string item;
        while (std::getline(list, item, ',')) {
            const int port = std::atoi(item.substr(item.rfind(':') + 1).c_str());
            proxies_.push_back(
                std::make_unique<tawqi::test::ServerProxy>([this] { return Handlers(); }, port));
        }
    }
    std::string Servers() const {
        std::string out;
        for (const auto& p : proxies_) out += (out.empty() ? "" : ",") + p->Server();
        return out;
    }

private:
    tawqi::test::LinkHandlers Handlers() {
        using tawqi::test::Pass;
        auto state = std::make_shared<int>(0);  // 1 hold the reply, 2 cut when quiet
        auto reply = std::make_shared<std::string>();
        return {[this, state](std::string_view chunk) {
                    // A save's request is the one that carries a picture.
                    if (chunk.find("\xFF\xD8\xFF") == std::string_view::npos) return Pass::On;
                    std::lock_guard lock(mutex_);
                    const unsigned roll = random_() % 40;
                    if (roll == 0) return Pass::Cut;
                    if (roll == 1) *state = 1;
                    if (roll == 2) *state = 2;
                    return Pass::On;
                },
                [state, reply](std::string_view chunk) {
                    if (*state != 1) return Pass::On;
                    reply->append(chunk);
                    return reply->find(std::string("Z\0\0\0\5", 5)) != std::string::npos
                               ? Pass::Cut
                               : Pass::Keep;
                },
                [state] { return *state == 2 ? Pass::Cut : Pass::On; }};
    }

    std::mutex mutex_;
    std::minstd_rand random_;
    std::vector<std::unique_ptr<tawqi::test::ServerProxy>> proxies_;
};

class FailoverTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!Cluster::Get().Up()) GTEST_SKIP() << Cluster::Get().Why();
        std::string pattern = (fs::temp_directory_path() / "tawqi-failover-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fs::create_directories(folder_ / "program");
        win32::SetProgramFolder(folder_ / "program");
        // The cluster trusts loopback: the desks' clerks are not asked for their passwords.
        win32::WriteProfileString(folder_ / "program" / "install.ini", "Install",
                                  "RequireServerPassword", "0");
        com::SetRegistryFile(TAWQI_BUILD_DIR "/bin/components.ini");
        database_ = "tawqi_failover_" + std::to_string(getpid()) + (GetParam() ? "_cut" : "");
        setenv("PGUSER", "postgres", 1);
        // The cluster of its own has no certificates: what is tested here is the failover.
        setenv("PGSSLMODE", "disable", 1);
        sql::OpenPostgres(Cluster::Get().Servers(), "postgres")
            ->ExecuteScript("CREATE DATABASE \"" + database_ + "\"");
        auto db = sql::OpenPostgres(Cluster::Get().Servers(), database_);
        sql::Migrate(*db);
        SeedReference(*db);
        for (int d = 0; d < kDesks; ++d) AddUser(*db, "clerk" + std::to_string(d), "c", "");
        // Each desk saves far faster than a clerk: no bound per minute.
        SetSystemValue(*db, "Sys_SavesPerMinute", "0");
        for (int a = 0; a < kAccounts; ++a) {
            const std::int64_t id =
                AddAccount(*db, "00700100000" + std::to_string(1000 + a), 1, "n");
            persons_.push_back({id, 0});
            for (int g = 0; g < kAgentsEach; ++g)
                persons_.push_back({id, AddAgent(*db, id, "a" + std::to_string(g))});
        }
    }
    void TearDown() override {
        com::SetRegistryFile({});
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    // One desk, in a process of its own: saves until told to stop and at least kSavesEach,
    // then makes again each save whose outcome it could not tell, once the cluster is back.
    [[noreturn]] void Desk(int desk, const fs::path& stop, const fs::path& back) {
        int code = 0;
        try {
            std::unique_ptr<CuttingLinks> links;
            std::string servers = Cluster::Get().Servers();
            if (GetParam()) {
                links = std::make_unique<CuttingLinks>(servers, 1000 + desk);
                servers = links->Servers();
            }
            Variant bank(com::CreateObject("ORV_Banks.ORV_Bank"));
            const Variant system = com::Get(bank, "System");
            com::Put(system, "AppId", Variant::Integer(17));
            Variant server(servers);
            std::string database = database_, login = "clerk" + std::to_string(desk),
                        password = kPassword;
            com::Call(system, "OpenConnection", {Arg::Ref(server), Arg::Ref(database)});
            com::Call(system, "Login", {Arg::Ref(login), Arg::Ref(password)});
            const std::string base = BaseJpeg();
            std::ofstream log(folder_ / ("desk" + std::to_string(desk) + ".log"));
            std::vector<Told> unknown;
            const auto save = [&](Told& t, const std::string& bytes) {
                const fs::path file = folder_ / ("d" + std::to_string(desk) + ".jpg");
                tawqi::test::WriteFile(file, bytes);
                double account = static_cast<double>(t.account);
                std::string path = file.string();
                Variant agent(static_cast<double>(t.agent));
                t.start = NowMs();
                try {
                    com::Call(
                        com::Get(bank, "Signature"), "SaveSignature",
                        {Arg::Ref(account), Variant::Integer(1), Arg::Ref(path), Arg::Ref(agent)});
                    t.outcome = 'S';
                } catch (const vb::VbError& e) {
                    t.error = e.number();
                    t.outcome = e.number() == err::kConnectionLost ? 'L'
                                : e.number() == err::kSaveUnknown  ? 'U'
                                                                   : 'E';
                }
                t.end = NowMs();
            };
            for (int i = 0; i < kSavesEach || !fs::exists(stop); ++i) {
                Told t;
                t.desk = desk;
                t.save = i;
                const auto& person = persons_[static_cast<std::size_t>(desk + i) % persons_.size()];
                t.account = person.first;
                t.agent = person.second;
                const std::string bytes =
                    Picture(base, "desk " + std::to_string(desk) + " save " + std::to_string(i));
                t.sha256 = auth::Sha256Hex(bytes);
                save(t, bytes);
                if (t.outcome == 'U') unknown.push_back(t);
                log << t.desk << ' ' << t.save << ' ' << t.account << ' ' << t.agent << ' '
                    << t.outcome << ' ' << t.error << ' ' << t.start << ' ' << t.end << ' '
                    << t.sha256 << '\n';
                log.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            while (!fs::exists(back)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The clerk presses save again: the earlier outcome is learnt first.
            for (Told& t : unknown) {
                const std::string bytes = Picture(
                    base, "desk " + std::to_string(desk) + " save " + std::to_string(t.save));
                save(t, bytes);
                log << t.desk << ' ' << t.save << ' ' << t.account << ' ' << t.agent << ' '
                    << (t.outcome == 'S' ? 'R' : t.outcome) << ' ' << t.error << ' ' << t.start
                    << ' ' << t.end << ' ' << t.sha256 << '\n';
            }
        } catch (...) {
            code = 2;
        }
        _exit(code);
    }

    fs::path folder_;
    std::string database_;
    std::vector<std::pair<std::int64_t, std::int64_t>> persons_;
};

TEST_P(FailoverTest, EverySaveIsToldTruthfullyAndStoredOnceAcrossFailovers) {
    Cluster& cluster = Cluster::Get();
    const fs::path stop = folder_ / "stop", back = folder_ / "back";
    std::vector<pid_t> desks;
    for (int d = 0; d < kDesks; ++d) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) Desk(d, stop, back);
        desks.push_back(child);
    }

    // The kills: the first by pg_ctl stop -m immediate, the second by SIGKILL of the
    // postmaster, then alternately; each old primary comes back as a standby a little later,
    // while the desks go on saving.
    const int rounds = std::max(2, std::atoi(Env("TAWQI_FAILOVER_SOAK").c_str()));
    std::minstd_rand random(static_cast<unsigned>(getpid()));
    std::vector<std::int64_t> promotions;
    for (int round = 0; round < rounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 + random() % 3000));
        const int primary = cluster.Primary();
        ASSERT_NE(primary, 0) << cluster.State();
        const int node = primary - cluster.Monitor();
        ASSERT_TRUE(cluster.Run("kill " + std::to_string(node) +
                                (round % 2 == 0 ? " immediate" : " sigkill")));
        int promoted = 0;
        for (int i = 0; i < 600 && (promoted == 0 || promoted == primary); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            promoted = cluster.Primary();
        }
        ASSERT_NE(promoted, primary) << cluster.State();
        ASSERT_NE(promoted, 0) << cluster.State();
        promotions.push_back(NowMs());
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 + random() % 2000));
        ASSERT_TRUE(cluster.Run("start " + std::to_string(node)));
        ASSERT_TRUE(cluster.Run("wait-healthy 120")) << cluster.State();
    }
    tawqi::test::WriteFile(stop, "");
    tawqi::test::WriteFile(back, "");
    for (const pid_t child : desks) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // What each desk was told, the last word for each save.
    std::map<std::string, Told> told;
    std::map<char, int> counts;
    std::vector<Told> all;
    for (int d = 0; d < kDesks; ++d) {
        std::ifstream log(folder_ / ("desk" + std::to_string(d) + ".log"));
        Told t;
        while (log >> t.desk >> t.save >> t.account >> t.agent >> t.outcome >> t.error >> t.start >>
               t.end >> t.sha256) {
            ++counts[t.outcome];
            all.push_back(t);
            told[t.sha256] = t;
        }
    }
    ASSERT_GE(all.size(), static_cast<std::size_t>(kDesks * kSavesEach));

    auto db = sql::OpenPostgres(cluster.Servers(), database_);
    std::map<std::string, int> stored;
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::int64_t>> versions;
    for (const auto& row : db->Query("SELECT Sg_Sha256, Sg_MaId, Sg_AgId, Sg_Version FROM "
                                     "ORV_Signature ORDER BY Sg_MaId, Sg_AgId, Sg_Version")
                               .rows) {
        ++stored[sql::AsText(row[0])];
        versions[{sql::AsInt(row[1]), sql::AsInt(row[2])}].push_back(sql::AsInt(row[3]));
    }
    for (const auto& [sha, t] : told) {
        const int n = stored.count(sha) ? stored[sha] : 0;
        const std::string what = "desk " + std::to_string(t.desk) + " save " +
                                 std::to_string(t.save) + " told " + t.outcome + " (" +
                                 std::to_string(t.error) + ")";
        if (t.outcome == 'S' || t.outcome == 'R')
            EXPECT_EQ(n, 1) << what;
        else
            EXPECT_EQ(n, 0) << what;
        EXPECT_NE(t.outcome, 'U') << what << ": still not known once the cluster was back";
    }
    for (const auto& [sha, n] : stored)
        EXPECT_TRUE(told.count(sha)) << "stored, never made: " << sha;
    for (const auto& [person, list] : versions)
        for (std::size_t i = 0; i < list.size(); ++i)
            ASSERT_EQ(list[i], static_cast<std::int64_t>(i + 1))
                << person.first << "/" << person.second;

    const auto [verified, report] =
        Shell("PGUSER=postgres '" TAWQI_BUILD_DIR "/bin/tawqi-admin' --server '" +
              cluster.Servers() + "' --database '" + database_ + "' verify 2>&1");
    EXPECT_TRUE(verified) << report;

    // The longest a desk waited, from a promotion, for its first save stored after it.
    std::int64_t longest = 0;
    for (const std::int64_t at : promotions) {
        for (int d = 0; d < kDesks; ++d) {
            std::int64_t first = 0;
            for (const Told& t : all)
                if (t.desk == d && t.outcome == 'S' && t.end >= at && (first == 0 || t.end < first))
                    first = t.end;
            if (first) longest = std::max(longest, first - at);
        }
    }
    std::printf(
        "failover: %zu saves (%d stored, %d not stored, %d not known then made again, "
        "%d refused otherwise), %zu promotions, longest wait for a stored save after a "
        "promotion %.1f s (goal 10 s)\n",
        all.size() - static_cast<std::size_t>(counts['R']), counts['S'], counts['L'], counts['U'],
        counts['E'], promotions.size(), static_cast<double>(longest) / 1000.0);
    RecordProperty("longest_wait_after_promotion_ms", std::to_string(longest));
}

INSTANTIATE_TEST_SUITE_P(Links, FailoverTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("CutByARelay")
                                                : std::string("Direct");
                         });

}  // namespace
}  // namespace tawqi::bank::testing
