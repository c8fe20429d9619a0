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

// Receives the sorted payloads: in memory, or, when `spill` allows and they outgrow the memory
// a sort may hold, in a run file.
class row_sort::collector : public SortList {
 public:
  bool make() override {
    rows.clear();
    file.reset();
    bytes = 0;
    return true;
  }
  void append(STR id) override {
    if (file) return file->write(id);
    rows.emplace_back(id);
    held(rows.back());
  }
  // The payload is kept in the item's own buffer: one allocation less for every row.
  void append_from(std::string& item, STR id) override {
    if (file) return file->write(id);
    if (id.empty()) {
      rows.emplace_back();
      return;
    }
    const std::size_t start = static_cast<std::size_t>(id.data() - item.data());
    item.resize(start + id.size());
    item.erase(0, start);
    rows.push_back(std::move(item));
    held(rows.back());
  }
  bool activate() override { return true; }
  bool has_key_layout() const override { return true; }

  bool spill = false;
  std::vector<std::string> rows;
  std::unique_ptr<RunWriter> file;

 private:
  void held(const std::string& row) {
    bytes += row.capacity() + sizeof row;
    if (!spill || bytes <= static_cast<std::size_t>(selbuf_limit())) return;
    file = std::make_unique<RunWriter>();
    for (const std::string& kept : rows) file->write(kept);
    rows = {};
  }
  std::size_t bytes = 0;
};

sorted_rows::sorted_rows() = default;
sorted_rows::~sorted_rows() {
  if (file_) file_->close_and_remove();
}
sorted_rows::sorted_rows(sorted_rows&&) noexcept = default;
sorted_rows& sorted_rows::operator=(sorted_rows&& other) noexcept {
  if (this != &other) {
    if (file_) file_->close_and_remove();
    rows_ = std::move(other.rows_);
    next_ = other.next_;
    file_ = std::move(other.file_);
  }
  return *this;
}

bool sorted_rows::next(std::string& payload) {
  if (file_) return file_->next(payload);
  if (next_ >= rows_.size()) return false;
  payload = std::move(rows_[next_]);
  rows_[next_++] = std::string();
  return true;
}

row_sort::row_sort(std::vector<bool> right, std::vector<bool> descending, bool unique)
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

row_sort::~row_sort() {
  if (open_) sortfin();
}

void row_sort::add(const std::vector<std::string>& keys, STR payload) {
  std::size_t size = keys.size() + payload.size() + 2 + sizeof(std::uint32_t);
  for (const std::string& key : keys) size += key.size();
  std::string item;
  item.reserve(size);  // one allocation for the item, which the sort keeps
  for (const std::string& key : keys) (item += key) += mark::field;
  item += mark::segment;
  item += payload;
  item += '\n';
  put_u32(item, static_cast<std::uint32_t>(payload.size() + 1));
  qinsert(std::move(item));
}

std::vector<std::string> row_sort::finish() {
  qinsert(std::string());
  std::vector<std::string> rows = std::move(list_->rows);
  sortfin();
  open_ = false;
  return rows;
}

sorted_rows row_sort::take() {
  list_->spill = true;
  qinsert(std::string());
  sorted_rows out;
  if (list_->file) {
    list_->file->finish();
    const std::string path = list_->file->path();
    list_->file.reset();
    out.file_ = std::make_unique<RunReader>(path);
  } else {
    out.rows_ = std::move(list_->rows);
  }
  sortfin();
  open_ = false;
  return out;
}

}  // namespace kestrune
