// Row sorts through the sort engine.

#include "exec/rows/row_sort.h"

#include <cstring>

#include "sort/sort.h"

namespace kestrune {

namespace {

void put_u32(std::string& out, std::uint32_t n) {
  char bytes[4];
  std::memcpy(bytes, &n, 4);
  out.append(bytes, 4);
}

}  // namespace

// Receives the sorted payloads.
class row_sort::collector : public SortList {
 public:
  bool make() override {
    rows.clear();
    return true;
  }
  void append(STR id) override { rows.emplace_back(id); }
  // The payload is kept in the item's own buffer: one allocation less for every row.
  void append_from(std::string& item, STR id) override {
    if (id.empty()) {
      rows.emplace_back();
      return;
    }
    const std::size_t start = static_cast<std::size_t>(id.data() - item.data());
    item.resize(start + id.size());
    item.erase(0, start);
    rows.push_back(std::move(item));
  }
  bool activate() override { return true; }
  bool has_key_layout() const override { return true; }
  std::vector<std::string> rows;
};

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
  std::string item;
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

}  // namespace kestrune
