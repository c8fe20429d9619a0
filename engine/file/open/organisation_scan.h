#pragma once
// What the record layer asks of the file organisations that do not keep their records in hashed
// groups (B-tree and directory files): a scan, and a read that locks the record. Each fills a
// row for its types; the record layer's cursor and its read with lock call it.

#include <memory>
#include <string>

#include "base/str.h"
#include "file/descriptor.h"

namespace kestrune {

/// One scan of one open file, in the organisation's own order. The object is the scan's state:
/// destroying it releases whatever latch it holds.
class OrganisationScan {
 public:
  virtual ~OrganisationScan() = default;
  /// Modes as the record layer's cursor takes them: 1 start and give the first key, 0 next,
  /// -2 latch and read the current position again after a pause, -6 release the latch held,
  /// keeping the position. Results: 0 a key (and, unless `keys_only`, its record) in `key` and
  /// `record`; -1 the end; -3 the end in the call that started the scan; -2 positioned; -9 in the
  /// call that starts it, a scan that cannot begin (a directory that cannot be listed, after a
  /// warning), which is not an empty file.
  virtual int next(int mode, std::string& key, std::string& record, int flags, bool keys_only) = 0;
};

/// Starts nothing: makes the scan object of `file`, or null when the organisation cannot scan it.
using OrganisationScanMaker = std::unique_ptr<OrganisationScan> (*)(FDESC& file);

/// Lets an organisation scan files of `type`; null removes the row.
void register_organisation_scan(int type, OrganisationScanMaker maker);
/// The row for `type`, or null when no organisation scans that type.
OrganisationScanMaker organisation_scan(int type);

/// Reads the record of `key` and locks it by `request` (a latch kind and a record-lock kind), as
/// the record layer's read with lock does for hashed files: `status` 0 found and locked, 1 absent
/// and locked, 3 not locked, 7 unreadable, with 8 added for an update lock met on the key.
using LockedReader = std::string (*)(FDESC& file, STR key, int& status, int request, bool wait);

/// Lets an organisation read files of `type` with a lock; null removes the row.
void register_locked_reader(int type, LockedReader reader);
/// The row for `type`, or null.
LockedReader locked_reader(int type);

}  // namespace kestrune
