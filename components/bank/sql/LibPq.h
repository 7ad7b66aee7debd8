// SPDX-License-Identifier: Apache-2.0
// PostgreSQL's client library, opened at the first call to it (the first connection to a
// server) rather than linked: a desk on the embedded engine never loads it, and a start-up
// does not pay for it.
#pragma once

#include <libpq-fe.h>

namespace tawqi::bank::sql {

// Every libpq function the door calls.
#define TAWQI_LIBPQ_FUNCTIONS(X) \
    X(PQcancel)                  \
    X(PQclear)                   \
    X(PQcmdStatus)               \
    X(PQcmdTuples)               \
    X(PQconnectdbParams)         \
    X(PQconnectionUsedPassword)  \
    X(PQconninfo)                \
    X(PQconninfoFree)            \
    X(PQconsumeInput)            \
    X(PQencryptPasswordConn)     \
    X(PQenterPipelineMode)       \
    X(PQerrorMessage)            \
    X(PQexec)                    \
    X(PQexecParams)              \
    X(PQexecPrepared)            \
    X(PQexitPipelineMode)        \
    X(PQfinish)                  \
    X(PQfname)                   \
    X(PQfreeCancel)              \
    X(PQfreemem)                 \
    X(PQftype)                   \
    X(PQgetCancel)               \
    X(PQgetResult)               \
    X(PQgetisnull)               \
    X(PQgetlength)               \
    X(PQgetvalue)                \
    X(PQhost)                    \
    X(PQisBusy)                  \
    X(PQnfields)                 \
    X(PQntuples)                 \
    X(PQparameterStatus)         \
    X(PQpingParams)              \
    X(PQpipelineSync)            \
    X(PQport)                    \
    X(PQputCopyData)             \
    X(PQputCopyEnd)              \
    X(PQresStatus)               \
    X(PQresultErrorField)        \
    X(PQresultStatus)            \
    X(PQsendPrepare)             \
    X(PQsendQueryParams)         \
    X(PQsendQueryPrepared)       \
    X(PQsetNoticeReceiver)       \
    X(PQsetSingleRowMode)        \
    X(PQsocket)                  \
    X(PQsslInUse)                \
    X(PQstatus)                  \
    X(PQtransactionStatus)       \
    X(PQunescapeBytea)

struct LibPq {
#define TAWQI_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    TAWQI_LIBPQ_FUNCTIONS(TAWQI_LIBPQ_MEMBER)
#undef TAWQI_LIBPQ_MEMBER
};

// The library's functions, opened on the first call. Throws Error(ErrorKind::Connect) saying
// what is missing when the library cannot be opened or lacks one of them.
const LibPq& Pq();

}  // namespace tawqi::bank::sql
