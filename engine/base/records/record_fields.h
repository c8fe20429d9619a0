#pragma once
// Where the fields of one record lie, found in one walk over its marks and kept while the record
// stays the same, so that a row whose columns and conditions read several fields walks the
// record once rather than once for each field.

#include <cstdint>
#include <vector>

#include "base/str.h"

namespace kestrune {

class RecordFields {
 public:
  /// Field `f` (above 0) of `record`, as `dyn_xtract(record, f, 0, 0)` gives it, empty when the
  /// record has no such field. The walk goes on from the last field found in the same record;
  /// a record at another place or of another length is walked again from its start.
  STR field(STR record, int f) {
    const auto wanted = static_cast<std::size_t>(f);
    if (wanted > known_ || record.data() != data_ || record.size() != size_) return field_walked(record, f);
    const Place& p = places_[wanted];
    return record.substr(p.start, p.end - p.start);
  }
  /// Finds fields 1 to `last` of `record` in one walk, whatever was known before.
  void find(STR record, int last) {
    data_ = record.data();
    size_ = record.size();
    known_ = 0;
    next_ = 0;
    ended_ = false;
    if (last > 0) walk_to(record, static_cast<std::size_t>(last));
  }
  /// The record's fields are to be found again: it changed where it lies.
  void forget() { known_ = 0; }

 private:
  STR field_walked(STR record, int f);
  void walk_to(STR record, std::size_t f);

  struct Place {
    std::size_t start = 0, end = 0;
  };
  std::vector<Place> places_;  // fields 1 to `known_`, at their index
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t known_ = 0;  // the fields found
  std::size_t next_ = 0;   // where the field after the last one found begins
  bool ended_ = false;     // the record has no fields after `known_`
};

}  // namespace kestrune
