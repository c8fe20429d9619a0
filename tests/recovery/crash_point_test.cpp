// A process that dies in the middle of a structural change of a logged file: at every crash
// point of overflow buffers taken and given back, of dynamic-file splits and merges and of
// B-tree splits, redistributions and freed pages,
// the roll-forward repairs the file from the change's warm-start record. The file is then sound
// and holds every record that was written before, and none that was deleted.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "file/groups/structural_change.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/warm/warm_start.h"
#include "log/control.h"
#include "log/put.h"
#include "recovery/roll_forward.h"
#include "support/file_checker.h"
#include "support/logged_home.h"

namespace kestrune::testing {
namespace {

/// One write (or delete, without data) of a workload.
struct Op {
  std::string key;
  std::optional<std::string> data;
};

/// A file and what is done to it: `before` unlogged, then `ops` logged, with the crash point set,
/// until the point is reached.
struct Workload {
  NewFile shape;
  std::vector<Op> before;
  std::vector<Op> ops;
};

std::string number(int i, std::size_t width) {
  std::string n = std::to_string(i);
  return std::string(width - std::min(width, n.size()), '0') + n;
}

std::vector<Op> writes(int from, int to, const std::function<std::string(int)>& key, std::size_t size) {
  std::vector<Op> ops;
  for (int i = from; i < to; ++i) ops.push_back({key(i), std::string(size, static_cast<char>('a' + i % 26))});
  return ops;
}

std::vector<Op> deletes(int from, int to, const std::function<std::string(int)>& key) {
  std::vector<Op> ops;
  for (int i = from; i < to; ++i) ops.push_back({key(i), std::nullopt});
  return ops;
}

std::string short_key(int i) { return number(i, 4); }
// Long keys fill interior pages after a few dozen leaves.
std::string long_key(int i) { return number(i, 6) + std::string(190, 'k'); }

NewFile dynamic_file() {
  NewFile shape;
  shape.type = 30;
  shape.separation = 2;
  // Groups twice full: the chains split and merged have overflow blocks.
  shape.split_load = 200;
  return shape;
}

NewFile btree_file(int layout = 3) {
  NewFile shape;
  shape.type = 25;
  shape.layout = layout;
  return shape;
}

Workload dynamic_splits() { return {dynamic_file(), {}, writes(0, 400, short_key, 60)}; }

Workload dynamic_merges() {
  return {dynamic_file(), writes(0, 400, short_key, 60), deletes(0, 400, short_key)};
}

Workload root_leaf_split() { return {btree_file(), {}, writes(0, 200, short_key, 8)}; }

Workload leaf_split() { return {btree_file(), writes(0, 129, short_key, 8), writes(129, 400, short_key, 8)}; }

Workload root_interior_split() { return {btree_file(), {}, writes(0, 3000, long_key, 8)}; }

Workload interior_split() {
  // Deep enough that a full interior page below the root splits first.
  Workload w{btree_file(), writes(0, 1200, long_key, 8), writes(1200, 6000, long_key, 8)};
  return w;
}

// Keys 0 to 128 split the root leaf 97 / 32; the left leaf is then emptied.
Workload freed_leaf(int layout) {
  return {btree_file(layout), writes(0, 129, short_key, 8), deletes(0, 129, short_key)};
}

// Many leaves under the root: the first one emptied has neighbours on both sides to relink.
Workload freed_middle_leaf() {
  return {btree_file(), writes(0, 400, short_key, 8), deletes(97, 400, short_key)};
}

// A three-level tree whose interior pages are emptied from the front, one after another: the
// first one left with two leaves is replaced by the second, which has neighbours on both sides
// (under the interior pages before and after) to repoint at its new address.
Workload pulled_up_leaf_with_neighbours() {
  return {btree_file(), writes(0, 3000, long_key, 8), deletes(1000, 3000, long_key)};
}

Workload redistribution() {
  Workload w{btree_file(), writes(0, 129, short_key, 8), {}};  // 97 left, 32 right
  for (const Op& op : deletes(0, 80, short_key)) w.before.push_back(op);
  for (int i = 0; i < 96; ++i) w.before.push_back({"9" + number(i, 3), std::string("r")});
  w.ops.push_back({"9999", std::string("r")});
  return w;
}

// Records larger than a group live in overflow buffers: taken from the free chain that the
// deletes left, then from the file's end, and given back when a record shrinks.
NewFile overflow_file(int type) {
  NewFile shape;
  shape.type = type;
  shape.modulus = 7;
  shape.separation = 2;
  return shape;
}

Workload overflow_taken(int type) {
  Workload w{overflow_file(type), writes(0, 10, short_key, 3000), writes(100, 110, short_key, 5000)};
  for (const Op& op : deletes(0, 2, short_key)) w.before.push_back(op);
  return w;
}

Workload overflow_grown(int type) {
  return {overflow_file(type), writes(0, 10, short_key, 500), writes(0, 10, short_key, 5000)};
}

Workload overflow_given_back(int type) {
  Workload w{overflow_file(type), writes(0, 10, short_key, 5000), writes(0, 5, short_key, 100)};
  for (const Op& op : deletes(5, 10, short_key)) w.ops.push_back(op);
  return w;
}

struct Case {
  const char* name;
  int point;
  std::function<Workload()> workload;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const int p : {81, 82, 83}) all.push_back({"dynamic split", p, dynamic_splits});
  for (const int p : {91, 92, 93, 94}) all.push_back({"dynamic merge", p, dynamic_merges});
  for (const int p : {126, 127, 128, 129, 130}) all.push_back({"root leaf split", p, root_leaf_split});
  for (const int p : {105, 106, 107, 108}) all.push_back({"leaf split", p, leaf_split});
  for (const int p : {121, 122, 123, 124, 125}) all.push_back({"root split", p, root_interior_split});
  for (const int p : {101, 102, 103, 104}) all.push_back({"interior split", p, interior_split});
  // Around each neighbour's read and write (1 to 4 left, 5 to 8 right), then the free list.
  for (const int p : {1, 2, 5, 6, 7, 8, 9, 10, 11, 12})
    all.push_back({"freed left leaf", p, [] { return freed_leaf(3); }});
  for (const int p : {1, 2, 3, 4, 6}) all.push_back({"freed middle leaf", p, freed_middle_leaf});
  // Around the read and write of the left neighbour (43 to 46), then of the right one (47 to 50).
  for (const int p : {41, 42, 43, 44, 45, 46, 47, 48, 49, 50}) {
    all.push_back({"parent replaced", p, [] { return freed_leaf(3); }});
    all.push_back({"parent replaced by a leaf with neighbours", p, pulled_up_leaf_with_neighbours});
  }
  for (const int p : {51, 52, 53}) all.push_back({"parent replaced, wide", p, [] { return freed_leaf(5); }});
  for (const int p : {71, 72, 73, 74}) all.push_back({"redistribution", p, redistribution});
  for (const int type : {18, 30}) {
    const bool dynamic = type == 30;
    for (const int p : {21, 22, 23, 24, 25, 26, 27})
      all.push_back({dynamic ? "dynamic, overflow taken" : "hashed, overflow taken", p,
                     [type] { return overflow_taken(type); }});
    for (const int p : {21, 23, 26, 27})
      all.push_back({dynamic ? "dynamic, overflow grown" : "hashed, overflow grown", p,
                     [type] { return overflow_grown(type); }});
    for (const int p : {61, 62})
      all.push_back({dynamic ? "dynamic, overflow given back" : "hashed, overflow given back", p,
                     [type] { return overflow_given_back(type); }});
  }
  return all;
}

class CrashPoints : public LoggedHome {
 protected:
  CrashPoints() { log_bytes_ = 64u << 20; }
  void SetUp() override {
    LoggedHome::SetUp();
    if (HasFatalFailure()) return;
    log_control()->flags.fetch_or(log_flag::structural);
    NewFile registry;
    registry.type = 30;
    ASSERT_EQ(do_mkdb(home_ + "/ZE.TRANS", registry), 0);
  }

  static WriteResult apply(FDESC& file, const Op& op) {
    int status = 0;
    return op.data ? DBwrite(file, op.key, *op.data, 0, status) : DBdelete(file, op.key, 0);
  }

  /// Runs one case: returns the records the file must hold, and in `doubtful` the key of the
  /// operation that the crash cut short (it may or may not have happened).
  void run(const Case& c, int number) {
    SCOPED_TRACE(std::string(c.name) + ", crash point " + std::to_string(c.point));
    const Workload w = c.workload();
    const std::string path = home_ + "/F" + std::to_string(number);
    ASSERT_EQ(do_mkdb(path, w.shape), 0);
    std::map<std::string, std::string> want;
    {
      FDESC file;
      int status = 0;
      ASSERT_EQ(DBopen(file, path, status, 0), 1);
      for (const Op& op : w.before) {
        ASSERT_EQ(apply(file, op), WriteResult::written) << op.key;
        if (op.data)
          want[op.key] = *op.data;
        else
          want.erase(op.key);
      }
      ASSERT_TRUE(write_header_field(file, file.handle, header_field::log_id, 100 + number));
    }
    FDESC registry;
    int status = 0;
    ASSERT_EQ(DBopen(registry, home_ + "/ZE.TRANS", status, 0), 1);
    ASSERT_EQ(
        DBwrite(registry, std::to_string(100 + number),
                std::string("ACC") + mark::field + "F" + mark::field + "1" + mark::field + path, 0, status),
        WriteResult::written);
    DBclose(registry);

    // The writer dies where the crash point stops the change: nothing it holds is let go in
    // order, nothing is closed.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::close(pipe_fds[0]);
      FDESC file;
      int st = 0;
      if (DBopen(file, path, st, 0) != 1) ::_exit(2);
      DBtest = c.point;
      int done = 0;
      for (const Op& op : w.ops) {
        const WriteResult rc = apply(file, op);
        if (DBtest == 0) break;
        if (rc != WriteResult::written) ::_exit(3);
        ++done;
      }
      if (::write(pipe_fds[1], &done, sizeof done) != sizeof done) ::_exit(4);
      ::_exit(DBtest == 0 ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    ASSERT_EQ(wait_child(writer), 0) << "the crash point was not reached";
    int done = -1;
    ASSERT_EQ(::read(pipe_fds[0], &done, sizeof done), static_cast<ssize_t>(sizeof done));
    ::close(pipe_fds[0]);
    ASSERT_GE(done, 0);
    for (int i = 0; i < done; ++i) {
      const Op& op = w.ops[static_cast<std::size_t>(i)];
      if (op.data)
        want[op.key] = *op.data;
      else
        want.erase(op.key);
    }
    const Op& cut = w.ops[static_cast<std::size_t>(done)];

    const RecoveryReport report = roll_forward(home_, logs_);
    EXPECT_TRUE(report.refused.empty());
    EXPECT_GE(report.repairs, 1);
    const FileCheck check = check_file(path);
    ASSERT_TRUE(check.ok()) << check.report();
    EXPECT_EQ(check.unreachable, 0) << "blocks taken by the change are in no chain";
    std::map<std::string, std::string> got = check.records;
    got.erase(cut.key);
    want.erase(cut.key);
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [key, data] : want) {
      const auto found = got.find(key);
      ASSERT_NE(found, got.end()) << "record " << key.substr(0, 8) << " is lost";
      EXPECT_EQ(found->second, data) << key.substr(0, 8);
    }
    // Repaired and stamped: a second start finds nothing to do.
    const RecoveryReport again = roll_forward(home_, logs_);
    EXPECT_EQ(again.repairs, 0);
    EXPECT_TRUE(again.refused.empty());
  }
};

TEST_F(CrashPoints, EveryInterruptedChangeIsRepairedAtTheNextStart) {
  const std::vector<Case> all = cases();
  // Each case has a file of its own: one that fails does not stop the others.
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_NO_FATAL_FAILURE(run(all[i], static_cast<int>(i)));
}

}  // namespace
}  // namespace kestrune::testing
