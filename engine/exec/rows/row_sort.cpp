// Row sorts through the sort engine.

#include "exec/rows/row_sort.h"

#include <cstring>

#include "record/select/select.h"
#include "sort/run_file.h"
#include "sort/sort.h"

namespace kestrune {

namespace {

void put_u32(std::string& out, std::uint32_t n) {
  char bytes[4];
  std::memcpy(bytes, &n, 4);
  out.append(bytes, 4);
}

}  // namespace

// Receives the sorted payloads: in memory, in an arena in their order, or, when `spill` allows
// and they outgrow the memory a sort may hold, in a run file.
class RowSort::collector : public SortList {
 public:
  bool make() override {
    rows.clear();
    file.reset();
    return true;
  }
  void append(STR id) override {
    if (file) return file->write(id);
    rows.add(id);
    if (spill && rows.bytes() > static_cast<std::size_t>(selbuf_limit())) to_file();
  }
  bool activate() override { return true; }
  bool has_key_layout() const override { return true; }

  bool spill = false;
  HeldItems rows;
  std::unique_ptr<RunWriter> file;

 private:
  void to_file() {
    file = std::make_unique<RunWriter>();
    for (STR kept : rows.items) file->write(kept);
    rows.clear();
  }
};

SortedRows::SortedRows() = default;
SortedRows::~SortedRows() {
  if (file_) file_->close_and_remove();
}
SortedRows::SortedRows(SortedRows&&) noexcept = default;
SortedRows& SortedRows::operator=(SortedRows&& other) noexcept {
  if (this != &other) {
    if (file_) file_->close_and_remove();
    rows_ = std::move(other.rows_);
    next_ = other.next_;
    file_ = std::move(other.file_);
  }
  return *this;
}

bool SortedRows::next(std::string& payload) {
  if (file_) return file_->next(payload);
  if (next_ >= rows_.size()) return false;
  payload.assign(rows_.items[next_++]);
  return true;
}

RowSort::RowSort(std::vector<bool> right, std::vector<bool> descending, bool unique)
    : list_(std::make_unique<collector>()) {
  sortinit();
  open_ = true;
  Outselptr = list_.get();
  srtkey = static_cast<std::int32_t>(right.size());
  if (Qdir.size() < right.size()) {
    Qdir.resize(right.size());
    Qjust.resize(right.size());
    Qcomptype.resize(right.size());
    Qcompound.resize(right.size());
  }
  for (std::size_t i = 0; i < right.size(); ++i) {
    Qdir[i] = descending[i] ? 0 : 1;
    Qjust[i] = right[i] ? sort_just::right : sort_just::left;
    Qcomptype[i] = right[i] ? sort_compare::typed : sort_compare::justified;
  }
  pelopt = unique ? 1 : 0;
}

RowSort::~RowSort() {
  if (open_) sortfin();
}

void RowSort::add(const std::vector<std::string>& keys, STR payload) {
  std::string& item = item_;
  item.clear();
  for (const std::string& key : keys) (item += key) += mark::field;
  item += mark::segment;
  item += payload;
  item += '\n';
  put_u32(item, static_cast<std::uint32_t>(payload.size() + 1));
  qinsert(item);
}

std::vector<std::string> RowSort::finish() {
  qinsert(STR());
  std::vector<std::string> rows(list_->rows.items.begin(), list_->rows.items.end());
  sortfin();
  open_ = false;
  return rows;
}

SortedRows RowSort::take() {
  list_->spill = true;
  qinsert(STR());
  SortedRows out;
  if (list_->file) {
    list_->file->finish();
    const std::string path = list_->file->path();
    list_->file.reset();
    // The file is ours until the reader has it: one that cannot be opened goes at once.
    try {
      out.file_ = std::make_unique<RunReader>(path);
    } catch (...) {
      remove_run_file(path);
      throw;
    }
  } else {
    out.rows_ = std::move(list_->rows);
  }
  sortfin();
  open_ = false;
  return out;
}

}  // namespace kestrune
