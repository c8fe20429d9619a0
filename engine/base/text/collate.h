#pragma once
// Ordering of keys: the sort comparison `comp`, the compound-key comparison and `compare`.
// With national language support on, the locale's collation is plugged in through `Collation`.

#include <cstdint>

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
  /// The right-justified comparison of two texts that start with no digit: -1, 0 or 1, with runs
  /// of digits compared as numbers; `ascending` false reverses it.
  virtual int collate(STR left, STR right, bool ascending) const = 0;
};

/// The collation in force, or null for byte order.
const Collation* current_collation();
void set_collation(const Collation* collation);

/// The usual sort comparison: -1, 0 or 1. Left-justified keys compare as text (`STRcmp`);
/// `shorter_first` puts the shorter key first; right-justified keys compare embedded numbers by
/// value, so that A9 comes before A10 and -10 before -9.
int comp(STR left, STR right, Justify justify);

/// Compares keys that may be numbers: -1, 0 or 1. Two numbers compare by value, anything else
/// as text. `mode` 8 compares numbers as shown at the current precision; the rest of `mode`,
/// when not 0, lets an empty key count as 0 against a key that begins with a digit.
int compare(STR left, STR right, int mode);

/// Compares keys made of parts parted by text marks, over at most `parts` parts. Two bits of
/// `order` for each part, from the lowest, choose its comparison: 0 `comp` left-justified,
/// 1 `compare`, 2 and 3 the same reversed.
int compound_key_compare(STR left, STR right, int parts, std::uint64_t order);

}  // namespace kestrune
