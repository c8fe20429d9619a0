#pragma once
// The key scan of a B-tree file (`DBscant25`), leaf by leaf through the sibling links, and the
// BSCAN statement's back end (`bscan`), which keeps one scan position for each scanned file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/str.h"
#include "fileorg/btree/tree.h"

namespace kestrune {

struct FDESC;

/// Flags of the key scan.
namespace key_scan {
inline constexpr int descending = 1;
inline constexpr int from_key = 2;      // start at the key given
inline constexpr int caller_state = 4;  // a BSCAN position: failures are results, not fatal
}  // namespace key_scan

/// Results of the key scan.
namespace t25_scan_result {
inline constexpr int key = 0, end = -1, empty = -3, key_too_long = 8;
}  // namespace t25_scan_result

/// One scan of one B-tree file. Between calls it holds the READ latch of the leaf it is in,
/// unless paused; destroying it releases what it holds.
class BtreeScan {
 public:
  explicit BtreeScan(FDESC& file);
  ~BtreeScan();
  BtreeScan(const BtreeScan&) = delete;
  BtreeScan& operator=(const BtreeScan&) = delete;

  FDESC& file() const { return file_; }

  /// Starts the scan: at the first (last, descending) key, or at `from` with `from_key`.
  /// Gives that key: 0; -3 when the file is empty; -1 when there is no key from there.
  int start(int flags, STR from, std::string& key, std::string& record, bool keys_only);
  /// The next key in the scan's direction: 0, or -1 at the end.
  int next(std::string& key, std::string& record, bool keys_only);
  /// Lets go of the leaf's latch, keeping the position (the last key handed out).
  void pause();
  /// Takes up a paused scan again: descends to the last key handed out.
  [[nodiscard]] bool resume();
  /// Moves the position one key back (`backwards`: towards the start) without handing one out,
  /// as BSCAN does when it turns.
  void turn(bool to_descending);
  bool descending() const { return (flags_ & key_scan::descending) != 0; }

 private:
  int deliver(std::string& key, std::string& record, bool keys_only);
  [[nodiscard]] bool step_leaf(bool forward);
  [[nodiscard]] bool latch_read(std::int64_t address);
  int fail(bool latch);
  [[nodiscard]] bool descend_to(std::optional<STR> key, bool last);
  std::int64_t pages_in_file();

  FDESC& file_;
  Descent descent_;
  int flags_ = 0;
  int slot_ = -1;
  std::int64_t leaf_ = 0;  // the leaf whose READ latch is held (0: none)
  bool paused_ = false;
  std::optional<std::string> last_key_;
  std::int64_t leaves_walked_ = 0;
};

/// `DBscant25`, as the record layer's cursor calls it: `start` non-null begins a scan of that
/// file (ending the previous one), else the process's scan goes on. Fatal 10075 when a page
/// cannot be read and 1052 when a leaf cannot be latched, after releasing the latches.
int DBscant25(FDESC* start, std::string& key, std::string& record, int flags, bool keys_only);
/// Ends the process's key scan, releasing its latch.
void DBscant25_end();

/// `bscan`: one BSCAN step. `direction` is empty or "A" (ascending) or "D" (descending); flags:
/// 1 give the record, 2 start again, 4 scan the named index. Statuses: -1 the file is not open
/// or cannot be used; 3 not a B-tree file, or an index scan on a file without indexes; 4 no
/// such index; 5 a bad direction; 6 the index is not maintained; 7 an index scan of a
/// distributed file; 10 the key scan failed; else the key scan's result.
int bscan(FDESC& file, STR index_name, STR key, std::string& key_out, std::string& record, STR direction,
          int flags);
/// Forgets the BSCAN position of a file being closed.
void bscan_forget(const FDESC& file);

}  // namespace kestrune
