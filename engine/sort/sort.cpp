#include "sort/sort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "platform/config.h"
#include "platform/segments/system_segment.h"
#include "sort/external.h"
#include "sort/item_order.h"
#include "sort/merge.h"
#include "sort/run_file.h"

namespace kestrune {

std::int32_t srtkey = 0;
std::vector<std::int32_t> Qdir;
std::vector<std::int32_t> Qjust;
std::vector<std::int32_t> Qcomptype;
std::vector<CompoundOrder> Qcompound;
std::int32_t pelopt = 0;
SortList* Outselptr = nullptr;
std::int64_t list_id_count = 0;
std::string dbsortname;

namespace {

struct Run {
  std::string path;
  int level = 1;
};

// The limits a sort runs with, read from the configuration when it starts.
struct SortLimits {
  std::size_t batch = 65536;
  std::size_t fan_in = 16;
  std::size_t key_limit = 256;
  bool external = false;          // full batches go to the external sort program
  std::size_t memory = 16 << 20;  // the bytes of items held before they go to a run file
};

// The working state of one open sort.
struct SortWork {
  SortLimits limits;
  HeldItems batch;                     // in the order the items came
  std::vector<HeldItems> kept;         // sorted batches not yet written to a run
  std::size_t kept_bytes = 0;          // what the kept batches take
  std::vector<Run> runs;               // oldest items first
  std::unique_ptr<SortList> own_list;  // the list an inner sort made for itself
  // With the external program: whether this sort uses it, the program, the batches sent since
  // its last run file, and the run files asked for and not yet confirmed, oldest first.
  std::optional<bool> external_chosen;
  std::unique_ptr<ExternalSort> external;
  std::size_t batches_since_run = 0;
  std::vector<std::string> unconfirmed;
};

// An enclosing sort, kept aside while an inner one runs.
struct SavedSort {
  std::int32_t srtkey;
  std::vector<std::int32_t> dir, just, comptype;
  std::vector<CompoundOrder> compound;
  std::int32_t pelopt;
  SortList* outsel;
  std::int64_t id_count;
  SortWork work;
};

const ConfigRecord*& configuration_override() {
  static const ConfigRecord* config = nullptr;
  return config;
}

SortLimits configured_limits() {
  const ConfigRecord* config = configuration_override();
  if (config == nullptr && DBshmseg != nullptr) config = &DBshmseg->config;
  const ConfigRecord defaults = config == nullptr ? default_config() : ConfigRecord{};
  if (config == nullptr) config = &defaults;
  const auto at_least = [](std::int32_t value, std::size_t least) {
    return std::max(static_cast<std::size_t>(std::max(value, 0)), least);
  };
  // The items held in memory take at most what a select list may (SELBUF).
  return {at_least(config->sort_batch, 1), at_least(config->sort_fan_in, 2),
          at_least(config->sort_key_limit, 1), config->external_sort != 0,
          at_least(config->selbuf_max, 1024)};
}

std::vector<SavedSort>& enclosing_sorts() {
  static std::vector<SavedSort> stack;
  return stack;
}

std::optional<SortWork>& open_sort() {
  static std::optional<SortWork> work;
  return work;
}

void remove_runs(SortWork& work) {
  work.external.reset();
  for (const Run& run : work.runs) remove_run_file(run.path);
  work.runs.clear();
  for (const std::string& path : work.unconfirmed) remove_run_file(path);
  work.unconfirmed.clear();
}

// Merges `inputs` (oldest items first) into a new run of `level`, appended to the run table.
void merge_to_run(SortWork& work, std::vector<MergeInput> inputs, int level) {
  RunWriter writer;
  merge_inputs(inputs, ItemOrder::current(), pelopt != 0, [&](std::string& item) { writer.write(item); });
  writer.finish();
  work.runs.push_back({writer.path(), level});
}

// The last `count` runs as merge inputs; they leave the run table once read.
std::vector<MergeInput> take_last_runs(SortWork& work, std::size_t count) {
  std::vector<MergeInput> inputs;
  for (std::size_t i = work.runs.size() - count; i < work.runs.size(); ++i)
    inputs.push_back(MergeInput::from_run(work.runs[i].path));
  work.runs.resize(work.runs.size() - count);
  return inputs;
}

std::vector<MergeInput> take_memory(SortWork& work) {
  std::vector<MergeInput> inputs;
  for (HeldItems& items : work.kept) inputs.push_back(MergeInput::from_memory(std::move(items)));
  work.kept.clear();
  if (!work.batch.empty()) inputs.push_back(MergeInput::from_memory(std::move(work.batch)));
  work.batch = {};
  work.kept_bytes = 0;
  return inputs;
}

// Runs of one level, F at a time, become one run of the next level.
void merge_run_levels(SortWork& work) {
  const std::size_t fan_in = work.limits.fan_in;
  while (work.runs.size() >= fan_in && work.runs.back().level == work.runs[work.runs.size() - fan_in].level) {
    const int level = work.runs.back().level + 1;
    merge_to_run(work, take_last_runs(work, fan_in), level);
  }
}

// The kept batches become a run of level 1; then runs of one level, F at a time, become one
// run of the next level.
void spill_kept_batches(SortWork& work) {
  std::vector<MergeInput> inputs;
  for (HeldItems& items : work.kept) inputs.push_back(MergeInput::from_memory(std::move(items)));
  work.kept.clear();
  work.kept_bytes = 0;
  merge_to_run(work, std::move(inputs), 1);
  merge_run_levels(work);
}

bool uses_external(SortWork& work) {
  if (!work.external_chosen)
    work.external_chosen = external_sort_wanted(work.limits.external, ItemOrder::current());
  return *work.external_chosen;
}

// A new empty run file, made here so that its name is ours; the program fills it.
std::string new_run_file() {
  RunWriter writer;
  writer.finish();
  return writer.path();
}

// The program wrote the oldest run file asked for: it joins the runs.
void confirm_run(SortWork& work) {
  work.external->wait_confirmation();
  work.runs.push_back({std::move(work.unconfirmed.front()), 1});
  work.unconfirmed.erase(work.unconfirmed.begin());
  merge_run_levels(work);
}

// Sends a batch to the program; every F batches it is asked to write what it holds as a run.
// The run asked for before is confirmed only now, so that the program sorts while the next
// batch was being collected.
void external_hand_off(SortWork& work, bool last) {
  const SortLimits& limits = work.limits;
  if (!work.external)
    work.external = std::make_unique<ExternalSort>(limits.batch, limits.fan_in, limits.key_limit);
  const bool earlier = !work.unconfirmed.empty();
  std::string path;
  if (last || ++work.batches_since_run == limits.fan_in) {
    path = new_run_file();
    work.unconfirmed.push_back(path);
    work.batches_since_run = 0;
  }
  work.external->send_batch(work.batch.items, path);
  work.batch = {};
  if (earlier) confirm_run(work);
  if (last) {
    work.external->end_input();
    work.runs.push_back({std::move(work.unconfirmed.front()), 1});
    work.unconfirmed.clear();
    work.external->stop();
    work.external.reset();
  }
}

void hand_off_batch(SortWork& work) {
  if (uses_external(work)) {
    external_hand_off(work, false);
    return;
  }
  // Past the fan-in, or past the memory allowed, the kept batches go to a run.
  const std::size_t batch_bytes = work.batch.bytes();
  if (!work.kept.empty() &&
      (work.kept.size() >= work.limits.fan_in || work.kept_bytes + batch_bytes > work.limits.memory))
    spill_kept_batches(work);
  sort_items(work.batch.items, ItemOrder::current());
  work.kept.push_back(std::move(work.batch));
  work.kept_bytes += batch_bytes;
  work.batch = {};
}

// The id of an item for a list with a key layout: the item ends with the 32-bit length of the
// part before it, whose last byte is not part of the id.
STR id_by_key_layout(STR item) {
  std::uint32_t length = 0;
  if (item.size() < sizeof length) return {};
  std::memcpy(&length, item.data() + item.size() - sizeof length, sizeof length);
  const std::size_t part_end = item.size() - sizeof length;
  const std::size_t part = std::min<std::size_t>(length, part_end);
  return part == 0 ? STR{} : item.substr(part_end - part, part - 1);
}

// The id of an item without a key layout: after the 0xFF that ends the keys comes one byte, then
// the id and a last byte; a 0xFF within the data stands for a new line.
STR id_by_data(std::string& item) {
  for (std::size_t at = item.size(); at-- > 0;) {
    if (item[at] != mark::segment) continue;
    if (at > 0 && item[at - 1] == mark::field) {
      const std::size_t start = at + 2;
      return start < item.size() ? STR(item).substr(start, item.size() - start - 1) : STR{};
    }
    item[at] = '\n';
  }
  return {};
}

void deliver(SortWork& work) {
  // A sort the program served ends there: its last batch becomes the last run.
  if (work.external) external_hand_off(work, true);
  sort_items(work.batch.items, ItemOrder::current());
  // A sort already past its memory ends from files alone: what it still holds becomes the
  // newest run, so that the list it fills, which may hold as much again, does not come on top.
  if (!work.runs.empty() && (!work.kept.empty() || !work.batch.empty()))
    merge_to_run(work, take_memory(work), 1);
  const std::size_t fan_in = work.limits.fan_in;
  const auto inputs_left = [&] { return work.runs.size() + work.kept.size() + (work.batch.empty() ? 0 : 1); };
  while (inputs_left() > fan_in) {
    std::vector<MergeInput> memory = take_memory(work);
    const std::size_t runs = memory.size() >= fan_in ? 0 : std::min(work.runs.size(), fan_in - memory.size());
    std::vector<MergeInput> inputs = take_last_runs(work, runs);
    for (MergeInput& input : memory) inputs.push_back(std::move(input));
    merge_to_run(work, std::move(inputs), work.runs.empty() ? 1 : work.runs.back().level + 1);
  }
  SortList* list = Outselptr;
  if (list == nullptr || !list->make()) fatal(msg::sort_list_failed);
  std::vector<MergeInput> inputs = take_last_runs(work, work.runs.size());
  for (MergeInput& input : take_memory(work)) inputs.push_back(std::move(input));
  const bool key_layout = list->has_key_layout();
  merge_inputs(inputs, ItemOrder::current(), pelopt != 0, [&](std::string& item) {
    list->append_from(item, key_layout ? id_by_key_layout(item) : id_by_data(item));
  });
  if (!list->activate()) fatal(msg::sort_list_failed);
}

void clear_key_settings(std::size_t key_limit) {
  srtkey = 0;
  Qdir.assign(key_limit, 0);
  Qjust.assign(key_limit, 0);
  Qcomptype.assign(key_limit, 0);
  Qcompound.assign(key_limit, CompoundOrder{});
}

}  // namespace

void set_sort_configuration(const ConfigRecord* config) { configuration_override() = config; }

int sort_depth() { return static_cast<int>(enclosing_sorts().size()) + (open_sort() ? 1 : 0); }

void sortinit() {
  std::optional<SortWork>& current = open_sort();
  const SortLimits limits = configured_limits();
  if (current) {
    enclosing_sorts().push_back({srtkey, std::move(Qdir), std::move(Qjust), std::move(Qcomptype),
                                 std::move(Qcompound), pelopt, Outselptr, list_id_count,
                                 std::move(*current)});
    clear_key_settings(limits.key_limit);
    pelopt = 0;
    current.emplace();
    current->own_list = make_sort_list();
    Outselptr = current->own_list.get();
  } else {
    current.emplace();
    srtkey = 0;
    // The arrays keep what the caller may have set already, and grow to the key limit.
    if (Qdir.size() < limits.key_limit) {
      Qdir.resize(limits.key_limit, 0);
      Qjust.resize(limits.key_limit, 0);
      Qcomptype.resize(limits.key_limit, 0);
      Qcompound.resize(limits.key_limit);
    }
  }
  current->limits = limits;
}

void qinsert(STR item) {
  std::optional<SortWork>& current = open_sort();
  if (!current) return;
  SortWork& work = *current;
  try {
    if (item.empty()) {
      deliver(work);
      return;
    }
    if (work.batch.size() >= work.limits.batch || work.batch.bytes() > work.limits.memory / 2)
      hand_off_batch(work);
    work.batch.add(item);
  } catch (...) {
    // The sort cannot go on: its run files go at once, whatever its caller does next.
    remove_runs(work);
    throw;
  }
}

void sortfin() {
  std::optional<SortWork>& current = open_sort();
  if (!current) return;
  remove_runs(*current);
  std::vector<SavedSort>& stack = enclosing_sorts();
  if (stack.empty()) {
    current.reset();
    srtkey = 0;
    return;
  }
  SavedSort& saved = stack.back();
  srtkey = saved.srtkey;
  Qdir = std::move(saved.dir);
  Qjust = std::move(saved.just);
  Qcomptype = std::move(saved.comptype);
  Qcompound = std::move(saved.compound);
  pelopt = saved.pelopt;
  Outselptr = saved.outsel;
  list_id_count = saved.id_count;
  *current = std::move(saved.work);
  stack.pop_back();
}

int qcomp(STR a, STR b, bool single, bool right) {
  if (!single) return ItemOrder::current().compare(a, b);
  if (Qdir.empty()) clear_key_settings(1);
  Qdir[0] = 1;
  Qjust[0] = right ? sort_just::right : sort_just::left;
  Qcomptype[0] = sort_compare::justified;
  return compare_single(a, b, right);
}

}  // namespace kestrune
