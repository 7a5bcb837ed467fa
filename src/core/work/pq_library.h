#pragma once
// libpq, the PostgreSQL client, is loaded when a line database is first
// used, not when the program starts: most runs (a port list, a conversion,
// a batch on the profile's own store) never talk to a server, and libpq
// brings some twenty libraries of its own (TLS, Kerberos, LDAP) whose
// loading would cost every run.
#include <string>

namespace qzisp {

// Whether libpq could be loaded; error says why not.
[[nodiscard]] bool PqLibraryLoaded(std::string& error);

}  // namespace qzisp
