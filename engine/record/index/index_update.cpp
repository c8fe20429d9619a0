// Keeping the secondary indexes of a file in step with its records.

#include "record/index/index_update.h"

#include <algorithm>
#include <chrono>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "base/values/at_variables.h"
#include "file/descriptor.h"
#include "file/open/index_map.h"
#include "file/open/records.h"
#include "fileorg/btree/btree.h"
#include "fileorg/btree/node.h"
#include "fileorg/btree/tree.h"
#include "record/index/index_entry.h"

namespace kestrune {

AkUpdateState ak_update_state;

namespace {

IndexEvaluator* evaluator = nullptr;

/// Sets `ak_update_state` for one update and clears it after.
class UpdateScope {
 public:
  UpdateScope(const FDESC& file, const STR& id) : saved_trace_(ak_trace_select) {
    ++AK_update;
    ak_update_state = {file.device, file.inode, &id, nullptr};
  }
  ~UpdateScope() {
    --AK_update;
    ak_update_state = {};
    ak_trace_select = saved_trace_;
  }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;
  int saved_trace() const { return saved_trace_; }

 private:
  int saved_trace_;
};

/// Points the update state at the image being evaluated.
class ImageScope {
 public:
  explicit ImageScope(const STR& record) { ak_update_state.record = &record; }
  ~ImageScope() { ak_update_state.record = nullptr; }
  ImageScope(const ImageScope&) = delete;
  ImageScope& operator=(const ImageScope&) = delete;
};

/// The number at the head of a definition's text.
int leading_number(STR text) {
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1000000) break;
  }
  return n;
}

/// The trace selector of one index: every index, this one only, or none.
int trace_for(const AKDESC& index, int selector) {
  if (selector == -1) return -1;
  const std::string& path = index.file->path();
  if (selector != 0 && !path.empty() && static_cast<unsigned char>(path.back()) == selector) return selector;
  return 0;
}

/// The source value of a correlative index for one image.
std::string correlative_source(STR id, STR record, int field) {
  if (field == 0) return std::string(id);
  if (field == 9998) {
    static const int ni = find_at_variable("@NI").value_or(0);
    return str_load(ATvar[static_cast<std::size_t>(ni)]).take();
  }
  if (field == 9999) return std::string(numbertoa(static_cast<std::int64_t>(record.size())).view());
  return dyn_extract(record, field, 0, 0);
}

/// Merges the old and new values of one index, largest first, deleting what is gone and
/// inserting what is new. Equal values cancel pairwise. Returns the first failure, going on
/// with the rest; `missed` tells whether any entry was left unchanged.
int merge_values(AKDESC& index, STR id, std::vector<STR>& old_heap, int old_count, std::vector<STR>& new_heap,
                 int new_count, bool& missed) {
  const bool skip_empty = index.empty == 'N';
  int first_failure = 0;
  std::optional<STR> o = ak_value_heap_pop(old_heap, old_count);
  std::optional<STR> n = ak_value_heap_pop(new_heap, new_count);
  const auto note = [&](int rc) {
    if (rc == 0) return;
    missed = true;
    if (first_failure == 0) first_failure = rc;
  };
  while (o || n) {
    const int c = o && n ? STRcmp(*o, *n) : (o ? 1 : -1);
    if (c == 0) {
      o = ak_value_heap_pop(old_heap, old_count);
      n = ak_value_heap_pop(new_heap, new_count);
    } else if (c > 0) {
      if (!(skip_empty && o->empty())) note(ak_delete(index, *o, id));
      o = ak_value_heap_pop(old_heap, old_count);
    } else {
      if (!(skip_empty && n->empty())) note(ak_insert(index, *n, id));
      n = ak_value_heap_pop(new_heap, new_count);
    }
  }
  return first_failure;
}

constexpr std::size_t heap_start = 63;

}  // namespace

void set_index_evaluator(IndexEvaluator* e) { evaluator = e; }

IndexEvaluator* index_evaluator() { return evaluator; }

void ak_value_heap_sift(std::vector<STR>& heap, int from, int count) {
  // One-based inside the array: the children of i are 2i and 2i + 1.
  const auto at = [&](int i) -> STR& { return heap[static_cast<std::size_t>(i - 1)]; };
  int i = from;
  for (;;) {
    int largest = i;
    const int left = 2 * i, right = left + 1;
    if (left <= count && STRcmp(at(left), at(largest)) > 0) largest = left;
    if (right <= count && STRcmp(at(right), at(largest)) > 0) largest = right;
    if (largest == i) return;
    std::swap(at(i), at(largest));
    i = largest;
  }
}

int ak_value_heap_build(std::vector<STR>& heap, STR list, bool multi) {
  heap.clear();
  if (heap.capacity() < heap_start) heap.reserve(heap_start);
  if (!multi) {
    heap.push_back(list);
  } else {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
      if (i < list.size() && list[i] != mark::value && list[i] != mark::subvalue) continue;
      if (heap.size() == heap.capacity()) heap.reserve(2 * heap.capacity() + 1);
      heap.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  const int count = static_cast<int>(heap.size());
  for (int i = count / 2; i >= 1; --i) ak_value_heap_sift(heap, i, count);
  return count;
}

std::optional<STR> ak_value_heap_pop(std::vector<STR>& heap, int& count) {
  if (count < 1) return std::nullopt;
  std::swap(heap[0], heap[static_cast<std::size_t>(count - 1)]);
  --count;
  ak_value_heap_sift(heap, 1, count);
  return heap[static_cast<std::size_t>(count)];
}

std::optional<std::string> index_values(const FDESC& file, const AKDESC& index, STR id, STR record) {
  const ImageScope image(record);
  if (index.type == 'I') {
    if (!evaluator) return std::nullopt;
    return evaluator->itype(index, id, record);
  }
  if (index.type == 'C') {
    if (!evaluator) return std::nullopt;
    const std::optional<STR> field2 = dyn_xtract(index.definition, 2, 0, 0);
    const std::optional<STR> chain = dyn_xtract(index.definition, 8, 0, 0);
    const std::string& name = file.part_name.empty() ? file.path() : file.part_name;
    str_store(STR(name), ATvar[static_cast<std::size_t>(at::filename)]);
    return evaluator->correlatives(
        id, record, correlative_source(id, record, leading_number(field2.value_or(""))), chain.value_or(""));
  }
  const int field = leading_number(index.definition);
  if (field == 0) return std::string(id);
  return dyn_extract(record, field, 0, 0);
}

int ak_update(FDESC& file, STR id, std::optional<STR> now, std::optional<STR> old) {
  const UpdateScope scope(file, id);
  thread_local std::vector<STR> old_heap, new_heap;
  int first_failure = 0;
  bool missed = false;
  for (const std::unique_ptr<AKDESC>& index : file.indexes) {
    ak_trace_select = trace_for(*index, scope.saved_trace());
    if (index->update == 'N') continue;
    std::optional<std::string> old_values, new_values;
    if (old) old_values = index_values(file, *index, id, *old);
    if (now) new_values = index_values(file, *index, id, *now);
    if ((old && !old_values) || (now && !new_values)) {
      // An index that cannot be evaluated here cannot follow the change.
      missed = true;
      continue;
    }
    const bool multi = index->multi == 'M';
    const int old_count = old_values ? ak_value_heap_build(old_heap, *old_values, multi) : 0;
    const int new_count = new_values ? ak_value_heap_build(new_heap, *new_values, multi) : 0;
    if (old_count == 0) old_heap.clear();
    if (new_count == 0) new_heap.clear();
    const int rc = merge_values(*index, id, old_heap, old_count, new_heap, new_count, missed);
    if (first_failure == 0) first_failure = rc;
    if (old_heap.capacity() > heap_start) old_heap = {};
    if (new_heap.capacity() > heap_start) new_heap = {};
  }
  if (missed) mark_indexes_out_of_step(file);
  if (file.handle.check() != 0) {
    warning(msg::file_reopen_failed, file.path(), std::string("the data file is no longer usable"));
    return -1;
  }
  return first_failure;
}

std::string index_key_of(const FDESC& index_file, STR value) {
  if (!(index_file.hdr_flags & index_order::numeric)) return std::string(value);
  const ParsedNumber n = STRparse_number2(value);
  if (n.stop) return std::string(value);
  return dtoa(n.real, 9, true, true);
}

namespace {

/// The checks before an index change: -1 after a warning when the change cannot be made; 1
/// when a removal has nothing to do (a value that could never have been indexed).
int check_index(AKDESC& index, STR value, bool inserting) {
  if (!index.file || !index.file->in_use) {
    warning(msg::file_not_open);
    return -1;
  }
  FDESC& file = *index.file;
  const bool too_long = value.size() > static_cast<std::size_t>(file.max_key);
  const bool unstorable = value.find(mark::segment) != STR::npos;
  if ((too_long || unstorable) && !inserting) return 1;
  if (too_long) {
    warning(msg::key_too_long, static_cast<int>(file.max_key), file.path(),
            static_cast<std::int64_t>(value.size()));
    return -1;
  }
  if (unstorable) {
    warning(msg::key_not_storable);
    return -1;
  }
  if (file.handle.check() != 0) {
    warning(msg::file_reopen_failed, file.path(), std::string("the index file is no longer usable"));
    return -1;
  }
  return 0;
}

int change_entry(AKDESC& index, STR value, STR id, bool inserting) {
  if (const int rc = check_index(index, value, inserting); rc != 0) return rc < 0 ? rc : 0;
  FDESC& file = *index.file;
  const std::string key = index_key_of(file, value);
  IdListEdit edit(key, id, inserting, (file.hdr_flags & index_order::right) != 0);
  int status = 0;
  const int flags = (file.flags & btree_no_wait) ? write_flag::no_wait : 0;
  switch (t25_change(file, key, edit, flags, status)) {
    case WriteResult::written: return 0;
    case WriteResult::locked: return 2;
    default: return -1;
  }
}

}  // namespace

int ak_insert(AKDESC& index, STR value, STR id) { return change_entry(index, value, id, true); }

int ak_delete(AKDESC& index, STR value, STR id) { return change_entry(index, value, id, false); }

void ak_dump_entry(const FDESC& index_file, STR value, STR id) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  fmtprint("\nTime: %i, File: %n, NodeAddr: %a\n, Idxkey: %s, Data: %s\n", static_cast<std::int64_t>(seconds),
           index_file.path(), index_file.cur_block, value, id);
}

namespace {

class RecordIndexMaintenance final : public IndexMaintenance {
 public:
  int update(FDESC& file, STR id, std::optional<STR> now, std::optional<STR> old) override {
    return ak_update(file, id, now, old);
  }
};

RecordIndexMaintenance record_maintenance;

}  // namespace

void register_index_maintenance() { set_index_maintenance(&record_maintenance); }

}  // namespace kestrune
