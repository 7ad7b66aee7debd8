// SPDX-License-Identifier: Apache-2.0
// What the database benches share: where their kept data sets live, whether a PostgreSQL
// server is named and how to name it, and the bare engine's way of reading a row for the floors.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

namespace tawqi::bench {

// Kept between runs: $TAWQI_BENCH_DIR, or /tmp/tawqi-bench.
inline std::filesystem::path BenchFolder() {
    const char* d = std::getenv("TAWQI_BENCH_DIR");
    return d && *d ? std::filesystem::path(d) : std::filesystem::path("/tmp/tawqi-bench");
}

inline bool PostgresNamed() {
    const char* t = std::getenv("TAWQI_TEST_PG");
    const char* h = std::getenv("PGHOST");
    return (t && *t && std::string(t) != "0") || (h && *h);
}

// host[:port] as the bank object and tawqi-admin take it.
inline std::string PostgresServer() {
    const char* host = std::getenv("PGHOST");
    const char* port = std::getenv("PGPORT");
    return std::string(host && *host ? host : "localhost") +
           (port && *port ? std::string(":") + port : "");
}

inline bool SkipWithoutPostgres(benchmark::State& state) {
    if (PostgresNamed()) return false;
    state.SkipWithError("no PostgreSQL server named (TAWQI_TEST_PG or PGHOST)");
    return true;
}

// Touches every value, as the door does when it builds its rows: a picture's bytes are looked
// at, not only counted.
inline std::size_t ReadRow(sqlite3_stmt* st) {
    std::size_t n = 0;
    for (int c = 0, k = sqlite3_column_count(st); c < k; ++c) {
        switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
                n += static_cast<std::size_t>(sqlite3_column_int64(st, c));
                break;
            case SQLITE_FLOAT:
                n += static_cast<std::size_t>(sqlite3_column_double(st, c));
                break;
            case SQLITE_NULL:
                break;
            case SQLITE_BLOB:
                if (const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, c)))
                    n += b[0];
                n += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
                break;
            default:
                n += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
        }
    }
    return n;
}

}  // namespace tawqi::bench
