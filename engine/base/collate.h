#pragma once
// Ordering of keys: the sort comparison `comp`, the compound-key comparison and `compare`.
// With national language support on, the locale's collation is plugged in through `Collation`.

#include "base/str.h"

namespace kestrune {

/// How keys are justified for `comp`.
enum class Justify { left = 0, shorter_first = 2, right = 1 };

/// The locale's collating comparison, plugged in by national language support. Without one,
/// texts compare by their bytes.
class Collation {
 public:
  virtual ~Collation() = default;
  /// Negative, 0 or positive. A limit above 0 compares only that many bytes of each text.
  virtual int compare(STR left, STR right, int byte_limit) const = 0;
  /// Whether keys sorted right-justified compare by the locale too.
  virtual bool active() const = 0;
};

/// The collation in force, or null for byte order.
const Collation* current_collation();
void set_collation(const Collation* collation);

/// The usual sort comparison: -1, 0 or 1.
int comp(STR left, STR right, Justify justify);

}  // namespace kestrune
