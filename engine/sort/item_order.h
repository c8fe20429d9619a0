#pragma once
// The order of sort items by the current sort's keys, read once from `Qdir`, `Qjust`,
// `Qcomptype` and `Qcompound` so that comparing two items only walks their bytes.

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "base/text/collate.h"
#include "sort/sort.h"

namespace kestrune {

class ItemOrder {
 public:
  enum class Rule { left, right, typed, key_order, compound };
  struct Key {
    Rule rule = Rule::left;
    bool ascending = true;
    Justify justify = Justify::left;  // for `key_order`
    CompoundOrder compound;           // for `compound`
  };

  /// The order of the current sort's `srtkey` keys.
  static ItemOrder current();
  explicit ItemOrder(std::vector<Key> keys);

  /// Negative, 0 or positive: key by key, each ended by a field mark.
  int compare(STR a, STR b) const;
  /// Whether another process given only the keys' settings and the tolerance orders items
  /// alike: no collation, no sort hook, the decimal mark "." and no compound keys.
  bool portable() const;

  /// The leading bytes of an item's first key, as a number that orders as the key does, when
  /// the key allows one.
  struct Prefix {
    std::uint64_t value = 0;
    bool valid = false;
  };
  /// Whether the first key can be ordered by prefixes: a left-justified key compared byte for
  /// byte (no collation, or one that is byte order while the locale collates nothing), or a
  /// typed key; no locale hook.
  bool has_prefixes() const;
  Prefix prefix_of(STR item) const;
  /// The order of two items by their prefixes: negative or positive when they decide it, as
  /// `compare` would; 0 when `compare` must decide.
  int compare_prefixes(Prefix a, Prefix b) const {
    if (!a.valid || !b.valid || a.value == b.value) return 0;
    return (a.value < b.value) == keys_.front().ascending ? -1 : 1;
  }

 private:
  int compare_key(const Key& key, STR a, bool a_whole, STR b, bool b_whole) const;

  std::vector<Key> keys_;
  const Collation* collation_;
  SortLocaleHook* hook_;
  STR decimal_mark_;
  bool left_by_bytes_;  // left-justified keys compare byte for byte
};

/// The number-aware comparison of two right-justified keys: a leading "-" before a digit makes a
/// key negative, integer parts compare by value, the rest by bytes. Keys that differ only by
/// trailing zeros of a fraction (1.5 and 1.50) are equal.
int compare_right_keys(STR a, STR b, STR decimal_mark);

/// Plain texts compared as one ascending key, as `qcomp` does in its single mode.
int compare_single(STR a, STR b, bool right);

}  // namespace kestrune
