#pragma once
// Key collections: ordered sets of keys, each with a data string and a count of how often it was
// inserted, that locks, queries, sorts and integrity checks build as they work. A collection is
// a small B-tree in memory (nodes of up to four entries, found by binary search); once the keys
// it holds pass `SELBUF_MAX` bytes it moves whole into a private B-tree file ("btree..." in the
// temporary directory) and goes on there, when that file can keep its order and its keys.
//
// The order is the caller's comparison routine. `compare` is not transitive (10 < 1A < 9 < 10),
// so the tree never relies on more than the comparisons it makes itself.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/str.h"
#include "file/open/open.h"
#include "record/scan.h"

namespace kestrune {

struct FDESC;

/// A comparison of two keys: -1, 0 or 1; `mode` is the caller's.
using KeyCompare = int (*)(STR left, STR right, int mode);

struct KEYNODE;

/// One key of the tree, with the subtree of the keys between it and the next.
struct KEYENTRY {
  std::string key;
  std::unique_ptr<KEYNODE> right;
  std::int32_t occurrences = 1;
  std::string data;
};

/// A node of the tree: one to four entries in ascending order.
struct KEYNODE {
  std::unique_ptr<KEYNODE> left;  // the keys below the first entry
  std::vector<std::unique_ptr<KEYENTRY>> entries;
};

/// A collection.
struct KEYROOT {
  std::int64_t total = 0;  // bytes of the distinct keys inserted while in memory
  std::unique_ptr<KEYNODE> top;
  OwnedFile spill;  // the B-tree file, once the collection has moved to disk
  std::string spill_path;
  bool never_spill = false;

  KEYROOT();
  ~KEYROOT();
  KEYROOT(const KEYROOT&) = delete;
  KEYROOT& operator=(const KEYROOT&) = delete;
};

/// Empties `root`, freeing what it held, and sets whether it may ever move to disk.
void InsInitRoot(KEYROOT& root, bool never_spill);

/// Inserts `key` with `data`. `repeated` is true when the key was there already: its count goes
/// up and the new data is dropped. Returns 0; a collection on disk returns the result of its
/// write when the key was new. A collection that must move to disk and cannot is fatal 20548.
int InsRoot(KeyCompare cmp, std::string key, KEYROOT& root, int mode, bool& repeated, std::string data = {});

/// True when `key` is in the collection. `data`, when given, receives its data; `data_slot`,
/// when given, the entry's own data, which the caller may change in place (not for a collection
/// on disk, where it is left alone).
bool SrchRoot(KeyCompare cmp, STR key, KEYROOT& root, int mode, std::string* data = nullptr,
              std::string** data_slot = nullptr);

/// Replaces the data of `key` in a collection on disk; in memory it does nothing (callers change
/// the data through `SrchRoot`'s slot). Returns the write's result, or 0.
int ModRoot(STR key, KEYROOT& root, std::string data);

/// Frees the collection: the file of one on disk is closed and removed.
void FreeRoot(KEYROOT& root);
/// Frees a subtree with its keys and data.
void BTfree(std::unique_ptr<KEYNODE>& node);

/// A scan position over a collection, in ascending order.
struct KEYSCAN {
  struct Frame {
    const KEYNODE* node;
    std::size_t position;  // 0: the leftmost child is still to be visited
  };
  std::vector<Frame> frames;  // in memory: the path from the top
  FDESC* file = nullptr;      // on disk: the collection's file and its scan
  ScanState state;
  bool running = false;
};

/// A new scan, or null for an empty collection.
std::unique_ptr<KEYSCAN> BTinitscan(KEYROOT& root);
/// The next key: 1 with `key` and `data` (and in memory `data_slot`, when given) set; 0 at the
/// end, -1 when a scan on disk cannot start. At 0 and -1 the scan is freed.
int BTscan(std::unique_ptr<KEYSCAN>& scan, STR& key, STR& data, std::string** data_slot = nullptr);
/// Ends a scan early and frees it.
void BTtermscan(std::unique_ptr<KEYSCAN>& scan);

/// The tree as text, for debugging: "Page @ <address>" for each node, then each entry's depth,
/// count and key (with its data when asked).
std::string btree_dump(const KEYNODE* node, int depth, bool with_data);

}  // namespace kestrune
