#include <db.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>

#include "side_by_side/store.h"

namespace kestrune::bench {
namespace {

// SQLite as the measure asks for it: write-ahead log, no syncing (or, `durable`, every commit
// synced), memory-mapped reads, and statements prepared once.
class SqliteStore : public Store {
 public:
  SqliteStore(const std::string& directory, bool durable) {
    if (sqlite3_open((directory + "/peer.sqlite").c_str(), &db_) != SQLITE_OK)
      throw std::runtime_error("cannot open the SQLite database");
    // Waiting on a busy database comes first: another process of a concurrent measure may be
    // switching the journal at the same moment.
    exec("PRAGMA busy_timeout=60000");
    exec("PRAGMA journal_mode=WAL");
    exec(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    exec("PRAGMA mmap_size=4294967296");
    exec("CREATE TABLE IF NOT EXISTS t(k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID");
    prepare("INSERT OR REPLACE INTO t(k, v) VALUES(?1, ?2)", &write_);
    prepare("SELECT v FROM t WHERE k = ?1", &read_);
    prepare("SELECT k, v FROM t", &scan_);
    prepare("BEGIN IMMEDIATE", &begin_);
    prepare("COMMIT", &commit_);
  }
  ~SqliteStore() override {
    for (sqlite3_stmt* statement : {write_, read_, scan_, begin_, commit_}) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  bool write(const std::string& key, const std::string& record) override {
    sqlite3_bind_text(write_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(write_, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(write_) == SQLITE_DONE;
    sqlite3_reset(write_);
    return done;
  }

  bool read(const std::string& key, std::string& record) override {
    sqlite3_bind_text(read_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(read_) == SQLITE_ROW;
    if (found)
      record.assign(static_cast<const char*>(sqlite3_column_blob(read_, 0)),
                    static_cast<std::size_t>(sqlite3_column_bytes(read_, 0)));
    sqlite3_reset(read_);
    return found;
  }

  // The write lock is taken at the begin, as the two reads lock their rows for update.
  bool transfer(const std::string& first, const std::string& second, const std::string& first_record,
                const std::string& second_record) override {
    if (!step(begin_)) return false;
    std::string record;
    const bool done = read(first, record) && read(second, record) && write(first, first_record) &&
                      write(second, second_record);
    return step(commit_) && done;
  }

  std::int64_t scan(const std::function<void(std::string_view, std::string_view)>& visit) override {
    std::int64_t count = 0;
    while (sqlite3_step(scan_) == SQLITE_ROW) {
      visit({reinterpret_cast<const char*>(sqlite3_column_text(scan_, 0)),
             static_cast<std::size_t>(sqlite3_column_bytes(scan_, 0))},
            {static_cast<const char*>(sqlite3_column_blob(scan_, 1)),
             static_cast<std::size_t>(sqlite3_column_bytes(scan_, 1))});
      ++count;
    }
    sqlite3_reset(scan_);
    return count;
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite refused: ") + sql);
  }
  void prepare(const char* sql, sqlite3_stmt** statement) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite cannot prepare: ") + sql);
  }

  bool step(sqlite3_stmt* statement) {
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return done;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* write_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  sqlite3_stmt* scan_ = nullptr;
};

// LMDB without syncing; each operation in its own transaction.
class LmdbStore : public Store {
 public:
  explicit LmdbStore(const std::string& directory) {
    check(mdb_env_create(&env_));
    check(mdb_env_set_mapsize(env_, std::size_t{8} << 30));
    check(mdb_env_open(env_, directory.c_str(), MDB_NOSYNC, 0644));
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env_, nullptr, 0, &txn));
    check(mdb_dbi_open(txn, nullptr, 0, &dbi_));
    check(mdb_txn_commit(txn));
  }
  ~LmdbStore() override { mdb_env_close(env_); }

  bool write(const std::string& key, const std::string& record) override {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, 0, &txn) != 0) return false;
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{record.size(), const_cast<char*>(record.data())};
    if (mdb_put(txn, dbi_, &k, &v, 0) != 0) {
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }

  bool read(const std::string& key, std::string& record) override {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn) != 0) return false;
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v;
    const bool found = mdb_get(txn, dbi_, &k, &v) == 0;
    if (found) record.assign(static_cast<const char*>(v.mv_data), v.mv_size);
    mdb_txn_abort(txn);
    return found;
  }

  bool transfer(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return false;
  }

  std::int64_t scan(const std::function<void(std::string_view, std::string_view)>& visit) override {
    MDB_txn* txn = nullptr;
    MDB_cursor* cursor = nullptr;
    if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn) != 0) return -1;
    mdb_cursor_open(txn, dbi_, &cursor);
    std::int64_t count = 0;
    MDB_val k, v;
    for (int op = MDB_FIRST; mdb_cursor_get(cursor, &k, &v, static_cast<MDB_cursor_op>(op)) == 0;
         op = MDB_NEXT) {
      visit({static_cast<const char*>(k.mv_data), k.mv_size},
            {static_cast<const char*>(v.mv_data), v.mv_size});
      ++count;
    }
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
    return count;
  }

 private:
  static void check(int rc) {
    if (rc != 0) throw std::runtime_error(std::string("LMDB: ") + mdb_strerror(rc));
  }
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
};

// Berkeley DB's transactional B-tree in a shared environment, so that processes share the file
// as writers, as ours do: locking, a log without syncing, each operation its own transaction,
// and an operation that meets a deadlock tried again.
class BerkeleyStore : public Store {
 public:
  explicit BerkeleyStore(const std::string& directory) {
    check(db_env_create(&env_, 0));
    check(env_->set_cachesize(env_, 0, 256u << 20, 1));
    check(env_->set_lk_detect(env_, DB_LOCK_DEFAULT));
    check(env_->set_flags(env_, DB_TXN_NOSYNC, 1));
    check(env_->open(env_, directory.c_str(),
                     DB_CREATE | DB_INIT_TXN | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL, 0644));
    check(db_create(&db_, env_, 0));
    check(db_->open(db_, nullptr, "peer.bdb", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644));
  }
  ~BerkeleyStore() override {
    db_->close(db_, 0);
    env_->close(env_, 0);
    std::free(buffer_);
  }

  bool write(const std::string& key, const std::string& record) override {
    return retried([&](DB_TXN* txn) { return put(txn, key, record); });
  }

  bool read(const std::string& key, std::string& record) override {
    DBT k = datum(key), v{};
    v.flags = DB_DBT_REALLOC;
    v.data = buffer_;
    const int rc = db_->get(db_, nullptr, &k, &v, 0);
    buffer_ = v.data;
    if (rc != 0) return false;
    record.assign(static_cast<const char*>(v.data), v.size);
    return true;
  }

  bool transfer(const std::string& first, const std::string& second, const std::string& first_record,
                const std::string& second_record) override {
    return retried([&](DB_TXN* txn) {
      for (const std::string* key : {&first, &second}) {
        DBT k = datum(*key), v{};
        v.flags = DB_DBT_REALLOC;
        v.data = buffer_;
        const int rc = db_->get(db_, txn, &k, &v, DB_RMW);
        buffer_ = v.data;
        if (rc != 0) return rc;
      }
      const int rc = put(txn, first, first_record);
      return rc != 0 ? rc : put(txn, second, second_record);
    });
  }

  std::int64_t scan(const std::function<void(std::string_view, std::string_view)>& visit) override {
    DBC* cursor = nullptr;
    if (db_->cursor(db_, nullptr, &cursor, 0) != 0) return -1;
    std::int64_t count = 0;
    DBT k{}, v{};
    while (cursor->get(cursor, &k, &v, DB_NEXT) == 0) {
      visit({static_cast<const char*>(k.data), k.size}, {static_cast<const char*>(v.data), v.size});
      ++count;
    }
    cursor->close(cursor);
    return count;
  }

 private:
  static void check(int rc) {
    if (rc != 0) throw std::runtime_error(std::string("Berkeley DB: ") + db_strerror(rc));
  }
  static DBT datum(const std::string& text) {
    DBT d{};
    d.data = const_cast<char*>(text.data());
    d.size = static_cast<u_int32_t>(text.size());
    return d;
  }
  int put(DB_TXN* txn, const std::string& key, const std::string& record) {
    DBT k = datum(key), v = datum(record);
    return db_->put(db_, txn, &k, &v, 0);
  }
  // Runs `work` in a transaction of its own until it commits or fails other than by deadlock.
  template <typename Work>
  bool retried(Work work) {
    for (;;) {
      DB_TXN* txn = nullptr;
      if (env_->txn_begin(env_, nullptr, &txn, 0) != 0) return false;
      const int rc = work(txn);
      if (rc == 0) return txn->commit(txn, 0) == 0;
      txn->abort(txn);
      if (rc != DB_LOCK_DEADLOCK) return false;
    }
  }

  DB_ENV* env_ = nullptr;
  DB* db_ = nullptr;
  void* buffer_ = nullptr;
};

}  // namespace

std::unique_ptr<Store> open_peer(const std::string& engine, const std::string& directory) {
  if (engine == "sqlite") return std::make_unique<SqliteStore>(directory, false);
  if (engine == "sqlite_durable") return std::make_unique<SqliteStore>(directory, true);
  if (engine == "lmdb") return std::make_unique<LmdbStore>(directory);
  if (engine == "bdb") return std::make_unique<BerkeleyStore>(directory);
  return nullptr;
}

}  // namespace kestrune::bench
