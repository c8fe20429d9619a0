// Under LeakSanitizer, what the ODBC driver manager and the drivers keep for the life of the
// process (their configuration caches, the drivers they load, PostgreSQL's client library) is not
// a leak of ours.

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libodbc.so\nleak:libodbcinst.so\nleak:libsqlite3odbc\nleak:psqlodbca.so\nleak:libpq.so\n"
         "leak:libsqlite3.so\n";
}
