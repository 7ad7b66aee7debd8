// SPDX-License-Identifier: Apache-2.0
#include "bank/sql/LibPq.h"

#include <dlfcn.h>

#include <string>

#include "bank/sql/Sql.h"

namespace tawqi::bank::sql {

namespace {

struct Loaded {
    LibPq functions;
    std::string failure;  // empty once every function is there
};

Loaded Load() {
    Loaded l;
    // Never closed: connections and results live until the process ends.
    void* handle = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        l.failure = "PostgreSQL's client library cannot be opened (" +
                    std::string(why ? why : "libpq.so.5") + "); the package libpq5 provides it";
        return l;
    }
#define TAWQI_LIBPQ_RESOLVE(name)                                                            \
    l.functions.name = reinterpret_cast<decltype(l.functions.name)>(::dlsym(handle, #name)); \
    if (!l.functions.name && l.failure.empty())                                              \
        l.failure = "PostgreSQL's client library is too old: it has no " #name               \
                    " (libpq5 14 or newer is needed)";
    TAWQI_LIBPQ_FUNCTIONS(TAWQI_LIBPQ_RESOLVE)
#undef TAWQI_LIBPQ_RESOLVE
    return l;
}

}  // namespace

const LibPq& Pq() {
    static const Loaded loaded = Load();
    if (!loaded.failure.empty()) throw Error(ErrorKind::Connect, loaded.failure);
    return loaded.functions;
}

}  // namespace tawqi::bank::sql
