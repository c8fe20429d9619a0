#pragma once
// The sort engine: items are collected in batches, sorted batches become run files in the
// temporary directory, and the runs are merged level by level into the select list
// `Outselptr`. Sorts nest: `sortinit` inside an open sort keeps the enclosing one aside until
// the inner one's `sortfin`. See engine/sort/README.md.

#include <cstdint>
#include <string>
#include <vector>

#include "base/str.h"
#include "sort/sort_list.h"

namespace kestrune {

struct ConfigRecord;

/// The values of `Qjust`.
namespace sort_just {
inline constexpr std::int32_t right = 0;  // number-aware
inline constexpr std::int32_t left = 'L';
/// For `Qcomptype` `sort_compare::key_order`: the shorter key first, then by bytes.
inline constexpr std::int32_t shorter_first = 'S';
}  // namespace sort_just

/// The values of `Qcomptype`. Any other value selects the justified comparison.
namespace sort_compare {
inline constexpr std::int32_t justified = 0;
/// Right-justified keys compare by `compare` when both are whole.
inline constexpr std::int32_t typed = 'N';
/// The key order of files and indexes: `comp` with the key's justification.
inline constexpr std::int32_t key_order = 'K';
/// Compound index keys: `compound_key_compare` with the key's entry of `Qcompound`.
inline constexpr std::int32_t compound = 'C';
}  // namespace sort_compare

/// The parts and the order bits that `compound_key_compare` takes for a compound key.
struct CompoundOrder {
  int parts = 0;
  std::uint64_t order = 0;
};

// The settings of the current sort. `sortinit` clears them; the caller then sets them.
extern std::int32_t srtkey;                   // the number of keys
extern std::vector<std::int32_t> Qdir;        // per key: non-zero ascending, 0 descending
extern std::vector<std::int32_t> Qjust;       // per key: `sort_just`
extern std::vector<std::int32_t> Qcomptype;   // per key: `sort_compare`
extern std::vector<CompoundOrder> Qcompound;  // per key, for `sort_compare::compound`
extern std::int32_t pelopt;                   // non-zero: an item whose keys repeat is dropped
extern SortList* Outselptr;                   // receives the sorted ids
/// The ids appended by the current list-building operation. The sort lowers it by `srtkey` for
/// each item it drops as a repeat; it is kept aside with the rest of an enclosing sort.
extern std::int64_t list_id_count;
/// The name of run files: a path whose trailing X's are replaced to make each name unique.
/// Empty: "sortXXXXXXX" in the temporary directory.
extern std::string dbsortname;

/// Starts a sort. An open sort is kept aside, and `Outselptr` becomes a new empty list of
/// `make_sort_list`; the outermost sort's caller sets `Outselptr` itself. In every case the
/// settings above are cleared, the key arrays sized to the configured key limit.
void sortinit();

/// Adds an item to the current sort, which keeps a copy in its arena: each key followed by a
/// field mark, then 0xFF, then the part that carries the id. An empty item ends the input:
/// everything is merged into `Outselptr`, made and activated (fatal 20548 when either fails). A
/// run file that cannot be made or written is fatal 10008 or 39415, after the sort's run files
/// are removed.
void qinsert(STR item);

/// Ends the current sort in whatever phase it is, releasing its items and removing its run
/// files. An inner sort closes its own `Outselptr` and gives the enclosing sort back its state.
/// Does nothing when no sort is open.
void sortfin();

/// Compares two items by the current keys: negative, 0 or positive. With `single`, `a` and `b`
/// are plain texts compared as one ascending key, right-justified when `right` (the current
/// key 0 settings become those).
int qcomp(STR a, STR b, bool single, bool right);

/// The number of sorts open, 0 for none.
int sort_depth();

/// The configuration that sorts started from now on read (batch, fan-in, key limit); null for
/// the installation's. The record must outlive its use.
void set_sort_configuration(const ConfigRecord* config);

/// What the locale's sort hook answered: `status` -1 declines, 0 gives `result`, anything else
/// is a failure of the hook.
struct SortHookAnswer {
  int status = -1;
  int result = 0;
};

/// The locale's sort hook, which national language support plugs in. It is offered each
/// comparison while it says it is armed; none is plugged in without locales.
class SortLocaleHook {
 public:
  virtual ~SortLocaleHook() = default;
  virtual bool armed() const = 0;
  virtual SortHookAnswer compare(STR a, STR b) = 0;
};
void set_sort_locale_hook(SortLocaleHook* hook);

}  // namespace kestrune
