#include "core/work/pq_library.h"

#include <dlfcn.h>
#include <libpq-fe.h>

namespace qzisp {
namespace {

struct Loaded {
  void* handle = nullptr;
  std::string error;
};

const Loaded& Library() {
  static const Loaded loaded = [] {
    Loaded l;
    // Kept for the life of the process: connections may outlive any user.
    l.handle = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) {
      const char* why = ::dlerror();
      l.error = std::string("the PostgreSQL client library (libpq5) cannot be loaded: ") +
                (why ? why : "unknown reason");
    }
    return l;
  }();
  return loaded;
}

template <class F>
F Resolve(const char* name) {
  const Loaded& l = Library();
  return l.handle ? reinterpret_cast<F>(::dlsym(l.handle, name)) : nullptr;
}

}  // namespace

bool PqLibraryLoaded(std::string& error) {
  if (Library().handle) return true;
  error = Library().error;
  return false;
}

}  // namespace qzisp

// Each function the program uses forwards to libpq's own, found on its
// first call. Without the library a call answers as libpq does for a
// connection that failed or a missing result; PgConnection::Open checks
// PqLibraryLoaded first and says why.
#define QZISP_PQ(ret, name, params, args, fallback)              \
  extern "C" ret name params {                                   \
    static const auto fn = qzisp::Resolve<ret(*) params>(#name); \
    return fn ? fn args : fallback;                              \
  }

QZISP_PQ(PGconn*, PQconnectStartParams,
         (const char* const* keywords, const char* const* values, int expand_dbname),
         (keywords, values, expand_dbname), nullptr)
QZISP_PQ(PostgresPollingStatusType, PQconnectPoll, (PGconn * conn), (conn), PGRES_POLLING_FAILED)
QZISP_PQ(ConnStatusType, PQstatus, (const PGconn* conn), (conn), CONNECTION_BAD)
QZISP_PQ(int, PQsocket, (const PGconn* conn), (conn), -1)
QZISP_PQ(void, PQfinish, (PGconn * conn), (conn), (void)0)
QZISP_PQ(char*, PQerrorMessage, (const PGconn* conn), (conn), const_cast<char*>(""))
QZISP_PQ(int, PQconsumeInput, (PGconn * conn), (conn), 0)
QZISP_PQ(PQconninfoOption*, PQconninfoParse, (const char* conninfo, char** errmsg),
         (conninfo, errmsg), nullptr)
QZISP_PQ(void, PQconninfoFree, (PQconninfoOption * connOptions), (connOptions), (void)0)
QZISP_PQ(void, PQclear, (PGresult * res), (res), (void)0)
QZISP_PQ(PQnoticeProcessor, PQsetNoticeProcessor,
         (PGconn * conn, PQnoticeProcessor proc, void* arg), (conn, proc, arg), nullptr)
QZISP_PQ(int, PQsendQueryParams,
         (PGconn * conn, const char* command, int nParams, const Oid* paramTypes,
          const char* const* paramValues, const int* paramLengths, const int* paramFormats,
          int resultFormat),
         (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
          resultFormat),
         0)
QZISP_PQ(ExecStatusType, PQresultStatus, (const PGresult* res), (res), PGRES_FATAL_ERROR)
QZISP_PQ(char*, PQresultErrorMessage, (const PGresult* res), (res), const_cast<char*>(""))
QZISP_PQ(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode), nullptr)
QZISP_PQ(int, PQntuples, (const PGresult* res), (res), 0)
QZISP_PQ(int, PQnfields, (const PGresult* res), (res), 0)
QZISP_PQ(int, PQisBusy, (PGconn * conn), (conn), 0)
QZISP_PQ(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num),
         (res, tup_num, field_num), const_cast<char*>(""))
QZISP_PQ(int, PQgetisnull, (const PGresult* res, int tup_num, int field_num),
         (res, tup_num, field_num), 1)
QZISP_PQ(PGresult*, PQgetResult, (PGconn * conn), (conn), nullptr)
QZISP_PQ(int, PQflush, (PGconn * conn), (conn), -1)
QZISP_PQ(char*, PQcmdTuples, (PGresult * res), (res), const_cast<char*>(""))
