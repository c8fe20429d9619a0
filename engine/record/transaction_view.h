#pragma once
// What a scan of a file shows inside a transaction: the file's records as the transaction sees
// them. The transaction's cached writes and deletes are not in the file until its top-level
// commit, so every cursor over a file passes what it reads through a view: a record the
// transaction deleted is left out, one it changed is handed out in its new form, and the records
// it wrote that the file does not hold follow the file's own.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/str.h"

namespace kestrune {

struct FDESC;

class TransactionView {
 public:
  /// An idle view; `begin` starts one.
  TransactionView() = default;

  /// Starts the view of `file` for a new scan: active only when a transaction has changed the
  /// file.
  void begin(FDESC& file);
  /// Drops the view.
  void clear();
  bool active() const { return file_ != nullptr; }

  /// A key the file's scan read: false when the transaction deleted the record, which is then
  /// skipped; else true, with `record` replaced by the transaction's version when it has one
  /// (and `record` is not null).
  bool pass(STR key, std::string* record);
  /// After the file's own records: the next record the transaction wrote that the scan has not
  /// met, or nothing at the end.
  std::optional<std::string> next_added(std::string* record);
  /// Whether the file's own records have all been handed out and the added ones are next.
  bool adding() const { return adding_; }
  void start_adding() { adding_ = true; }

 private:
  FDESC* file_ = nullptr;
  std::vector<std::string> keys_;              // the keys the transaction changed
  std::unordered_map<std::string, bool> met_;  // key -> met by the file's scan
  std::size_t next_ = 0;
  bool adding_ = false;
};

}  // namespace kestrune
