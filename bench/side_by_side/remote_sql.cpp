// The SQL client on an engine of another process, against a PostgreSQL server: `remote_fetch`
// fetches every row of a table of five columns through the server program zeserver over its Unix
// socket (fetch buffers of 1 MiB), beside libpq fetching the same rows from a PostgreSQL server
// over its Unix socket; `remote_lookup` runs 10,000 one-row SELECTs by key through one prepared
// statement, beside PQexecPrepared. Each side makes its table and starts its server beforehand,
// and checks what it fetched. Rows (or lookups) a second.

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command/accounts/setup.h"
#include "file/open/create.h"
#include "os/process/login_name.h"
#include "os/process/process.h"
#include "sqlclient/connect.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/handles.h"
#include "sqlclient/opcodes/values.h"
#include "sqlclient/statement.h"

namespace kestrune::bench {

SQLCONN& sql_table_account(const std::string& dir);
void sql_table_rows(SQLCONN& connection, std::int64_t count, std::vector<std::shared_ptr<SQLSTMT>>& keep);

namespace {

constexpr int lookups = 10'000;
constexpr const char* postgres_bin = "/usr/lib/postgresql/15/bin";

std::int64_t rows_of(std::int64_t n) { return std::max<std::int64_t>(n / 100, 1) * 100; }
std::int64_t key_sum(std::int64_t count) { return count * (count - 1) / 2; }
std::int64_t lookup_key(int i, std::int64_t count) { return (static_cast<std::int64_t>(i) * 7919) % count; }
std::string name_of(std::int64_t i) { return "name" + std::to_string(i % 997); }

std::string program_beside(const std::string& name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// The server program of this build, on the account's installation, and the source "remote" that
// reaches it over its Unix socket; the server ends with the measure.
class Server {
 public:
  explicit Server(const std::string& account) {
    const std::string port_file = account + "/zeserver.out";
    std::filesystem::remove(port_file);
    const int out = ::open(port_file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    os::SpawnOptions options;
    options.null_input = true;
    options.output = out;
    options.error = out;  // the measure's own output stays its own
    options.new_session = true;
    options.unset_env = {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS"};
    const os::Result started =
        os::spawn(program_beside("zeserver"), {"zeserver", "--listen", "127.0.0.2:0"}, options);
    ::close(out);
    if (!started.ok()) throw std::runtime_error("zeserver does not start: " + started.error);
    pid_ = static_cast<pid_t>(started.value);
    // The destructor does not run for a constructor that throws: the server is stopped here.
    try {
      await_port(account, port_file);
    } catch (...) {
      stop();
      throw;
    }
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  void await_port(const std::string& account, const std::string& port_file) {
    bool listening = false;
    for (int i = 0; i < 1000 && !listening; ++i) {
      std::ifstream in(port_file);
      std::string line;
      listening = std::getline(in, line) && in.good();
      if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!listening) throw std::runtime_error("zeserver gave no port");
    std::ofstream(account + "/zeodbc.config")
        << "[ODBC DATA SOURCES]\n<remote>\nDBMSTYPE = KESTRUNE\nNETWORK = LAN\nSERVICE = zeserver\n"
           "HOST = 127.0.0.2\nUSERNAME = "
        << os::login_name().value_or("") << "\nMAXFETCHBUFF = 1048576\n";
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
};

// An account with the table R of `count` rows, and a connection to it through the server.
struct RemoteTable {
  std::string account;
  std::vector<std::shared_ptr<SQLSTMT>> keep;
  std::unique_ptr<Server> server;
  std::shared_ptr<SQLENV> environment;
  std::shared_ptr<SQLCONN> connection;

  RemoteTable(const std::string& dir, std::int64_t count) : account(dir) {
    SQLCONN& local = sql_table_account(dir);
    sql_table_rows(local, count, keep);
    // A log-on enters an account whose four VOC files open.
    for (const char* name : {"D_VOC", "VOCLIB", "D_VOCLIB"})
      if (const std::string path = dir + "/" + name;
          !std::filesystem::exists(path) && do_mkdb(path, NewFile{}) != 0)
        throw std::runtime_error("cannot make " + path);
    server = std::make_unique<Server>(account);
    if (ZESQLAllocEnv(environment, nullptr) != 0 ||
        ZESQLAllocConnect(environment.get(), connection, nullptr) != 0)
      throw std::runtime_error("no handles");
    if (ZESQLConnect(connection.get(), "remote", account, "") != 0) {
      std::string state, message;
      int native = 0;
      (void)ZESQLError(nullptr, connection.get(), nullptr, state, native, message, 1024, 0);
      throw std::runtime_error("the remote source does not connect: " + state + " " + message);
    }
  }
  ~RemoteTable() {
    keep.clear();
    (void)ZESQLDisconnect(connection.get());
    connection.reset();
    environment.reset();
    server.reset();
    ze_cleanup_runtime_environment();
  }

  SQLSTMT& statement() {
    std::shared_ptr<SQLSTMT> made;
    if (ZESQLAllocStmt(connection.get(), made, nullptr) != 0) throw std::runtime_error("no statement");
    keep.push_back(made);
    return *made;
  }
};

// A PostgreSQL server of the measure's own with the table r of `count` rows, reached over its
// Unix socket; run as its own user when this process is root. It stops with the measure.
class Postgres {
 public:
  Postgres(const std::string& dir, std::int64_t count) : dir_(dir + "/pg") {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    as_ = ::geteuid() == 0 ? "runuser -u postgres -- " : "";
    // The server's own user must reach its directory through the measure's private ones.
    std::filesystem::permissions(dir_, std::filesystem::perms(0777));
    if (!as_.empty())
      for (std::filesystem::path up = std::filesystem::path(dir_).parent_path(); up.has_relative_path();
           up = up.parent_path()) {
        // Up to the temporary directory the benchmark runs in, and no further.
        std::filesystem::permissions(up, std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        if (up == std::filesystem::temp_directory_path()) break;
      }
    if (run(std::string(postgres_bin) + "/initdb -A trust --no-sync -U postgres -D " + dir_ + "/data") != 0 ||
        run(std::string(postgres_bin) + "/pg_ctl -w -D " + dir_ + "/data -l " + dir_ + "/log -o \"-c " +
            "listen_addresses='' -k " + dir_ + " -c fsync=off\" start") != 0)
      throw std::runtime_error("PostgreSQL does not start in " + dir_);
    started_ = true;
    // The destructor does not run for a constructor that throws: the server is stopped here.
    try {
      fill(count);
    } catch (...) {
      stop();
      throw;
    }
  }
  ~Postgres() { stop(); }
  Postgres(const Postgres&) = delete;
  Postgres& operator=(const Postgres&) = delete;

  PGconn* connection() { return connection_; }

 private:
  void fill(std::int64_t count) {
    connection_ = PQconnectdb(("host=" + dir_ + " user=postgres dbname=postgres").c_str());
    if (PQstatus(connection_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(connection_));
    exec(
        "CREATE TABLE r(id INTEGER PRIMARY KEY, name VARCHAR(20), city VARCHAR(20), qty INTEGER, note "
        "VARCHAR(20))");
    exec(
        "INSERT INTO r SELECT i, 'name' || (i % 997), 'city' || (i % 31), i % 1000, 'note' FROM "
        "generate_series(0, " +
        std::to_string(count - 1) + ") AS i");
    exec("ANALYZE r");
  }
  void stop() {
    if (connection_) PQfinish(connection_);
    connection_ = nullptr;
    if (started_) (void)run(std::string(postgres_bin) + "/pg_ctl -D " + dir_ + "/data stop -m immediate");
    started_ = false;
  }
  int run(const std::string& command) const {
    const int status = std::system((as_ + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void exec(const std::string& sql) {
    PGresult* result = PQexec(connection_, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!ok) throw std::runtime_error("PostgreSQL refused " + sql);
  }

  std::string dir_, as_;
  bool started_ = false;
  PGconn* connection_ = nullptr;
};

}  // namespace

double remote_fetch_kestrune(const std::string& directory, std::int64_t n) {
  const std::int64_t count = rows_of(n);
  RemoteTable table(directory + "/remote_fetch", count);
  SQLSTMT& select = table.statement();
  VAR values[5];
  const auto start = std::chrono::steady_clock::now();
  if (ZESQLExecDirect(&select, "SELECT ID, NAME, CITY, QTY, NOTE FROM R", sqlc_param_to_sql,
                      sqlc_column_to_var) != 0)
    throw std::runtime_error("the SELECT was refused");
  const int types[] = {102, 1, 1, 102, 1};
  for (int c = 0; c < 5; ++c)
    if (ZESQLBindCol(&select, c + 1, types[c], &values[c]) != 0)
      throw std::runtime_error("a column does not bind");
  std::int64_t fetched = 0, sum = 0;
  int result = 0;
  while ((result = ZESQLFetch(&select, sqlc_column_to_var)) == 0) {
    ++fetched;
    sum += values[0].integer();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (result != sql_rc::no_data || fetched != count || sum != key_sum(count))
    throw std::runtime_error("fetched " + std::to_string(fetched) + " rows");
  return static_cast<double>(count) / took.count();
}

double remote_fetch_postgres(const std::string& directory, std::int64_t n) {
  const std::int64_t count = rows_of(n);
  Postgres server(directory + "/remote_fetch", count);
  const auto start = std::chrono::steady_clock::now();
  PGresult* result = PQexec(server.connection(), "SELECT id, name, city, qty, note FROM r");
  if (PQresultStatus(result) != PGRES_TUPLES_OK) throw std::runtime_error("the SELECT was refused");
  const int rows = PQntuples(result);
  std::int64_t sum = 0;
  std::size_t bytes = 0;
  for (int row = 0; row < rows; ++row) {
    sum += std::atoll(PQgetvalue(result, row, 0));
    for (int c = 1; c < 5; ++c) bytes += static_cast<std::size_t>(PQgetlength(result, row, c));
  }
  PQclear(result);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (rows != count || sum != key_sum(count) || bytes == 0) throw std::runtime_error("a fetch went wrong");
  return static_cast<double>(count) / took.count();
}

double remote_lookup_kestrune(const std::string& directory, std::int64_t n) {
  const std::int64_t count = rows_of(n);
  RemoteTable table(directory + "/remote_lookup", count);
  SQLSTMT& select = table.statement();
  if (ZESQLPrepare(&select, "SELECT NAME FROM R WHERE ID = ?") != 0) {
    std::string state, message;
    int native = 0;
    (void)ZESQLError(nullptr, nullptr, &select, state, native, message, 1024, 0);
    throw std::runtime_error("the SELECT does not prepare: " + state + " " + message);
  }
  VAR key, name;
  if (ZESQLBindParameter(&select, 1, 1, 100, 4, 0, 0, &key) != 0 || ZESQLBindCol(&select, 1, 1, &name) != 0)
    throw std::runtime_error("the SELECT does not bind");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lookups; ++i) {
    const std::int64_t id = lookup_key(i, count);
    key.store_integer(static_cast<std::int32_t>(id));
    if (ZESQLExecute(&select, sqlc_param_to_sql, sqlc_column_to_var) != 0 ||
        ZESQLFetch(&select, sqlc_column_to_var) != 0 || name.string() != name_of(id) ||
        ZESQLFreeStmt(&select, free_option::close, nullptr) != 0)
      throw std::runtime_error("the lookup of " + std::to_string(id) + " went wrong");
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return lookups / took.count();
}

double remote_lookup_postgres(const std::string& directory, std::int64_t n) {
  const std::int64_t count = rows_of(n);
  Postgres server(directory + "/remote_lookup", count);
  PGresult* prepared =
      PQprepare(server.connection(), "lookup", "SELECT name FROM r WHERE id = $1", 1, nullptr);
  if (PQresultStatus(prepared) != PGRES_COMMAND_OK) throw std::runtime_error("the SELECT does not prepare");
  PQclear(prepared);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lookups; ++i) {
    const std::int64_t id = lookup_key(i, count);
    const std::string text = std::to_string(id);
    const char* values[] = {text.c_str()};
    PGresult* result = PQexecPrepared(server.connection(), "lookup", 1, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 &&
                    name_of(id) == PQgetvalue(result, 0, 0);
    PQclear(result);
    if (!ok) throw std::runtime_error("the lookup of " + text + " went wrong");
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return lookups / took.count();
}

}  // namespace kestrune::bench
