// Adding and removing one record id in an index entry (see index_entry.h).

#include "record/index/index_entry.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/output.h"
#include "file/descriptor.h"
#include "fileorg/btree/node.h"
#include "fileorg/btree/trace.h"
#include "fileorg/btree/tree.h"
#include "record/index/index_update.h"

namespace kestrune {

namespace {

constexpr char id_mark = '\xFE';

/// Where the id list of a leaf entry lies.
struct EntryShape {
  std::uint16_t word = 0;
  std::size_t link_at = 2;  // the first page's address, when the entry has pages
  std::size_t data_at = 0;  // the id list
  std::size_t extent = 0;   // bytes from `data_at` to the end of the entry
  std::size_t length = 0;   // bytes of the id list in the entry
  std::int64_t first_page = 0;
  bool paged() const { return word & entry_flag::overflow; }
};

std::optional<EntryShape> shape_of(std::span<const std::byte> e, bool wide) {
  EntryShape s;
  if (e.size() < 3) return std::nullopt;
  std::memcpy(&s.word, e.data(), 2);
  std::size_t at = 2;
  if (s.paged()) {
    const std::size_t link = wide ? 8 : 4;
    if (e.size() < at + link + 1) return std::nullopt;
    if (wide) {
      std::memcpy(&s.first_page, e.data() + at, 8);
    } else {
      std::int32_t v = 0;
      std::memcpy(&v, e.data() + at, 4);
      s.first_page = v;
    }
    at += link;
  }
  while (at < e.size() && e[at] != std::byte{0xFF}) ++at;
  if (at >= e.size()) return std::nullopt;
  s.data_at = at + 1;
  s.extent = e.size() - s.data_at;
  const auto* data = reinterpret_cast<const char*>(e.data() + s.data_at);
  if (s.word & entry_flag::counted_pad) {
    std::size_t pad = 0;
    if ((s.word & entry_flag::padded) && s.extent > 0) pad = static_cast<unsigned char>(data[s.extent - 1]);
    if (pad > s.extent) return std::nullopt;
    s.length = s.extent - pad;
  } else {
    s.length = std::min(STR(data, s.extent).find('\xFF'), s.extent);
  }
  return s;
}

/// One part of a paged id list: the primary extent (address 0) or an overflow page.
struct Part {
  std::int64_t address = 0;
  std::int64_t next = 0;
  std::string bytes;
  bool dirty = false;
  bool fresh = false;  // a page taken for this change
};

/// A position in the list: a part and an offset in it.
struct Pos {
  std::size_t part = 0;
  std::size_t offset = 0;
};

/// The change of a paged id list, made on copies of its parts and written at the end.
class Chain {
 public:
  Chain(Descent& descent, int slot, const EntryShape& shape, STR id)
      : descent_(descent),
        file_(descent.file()),
        slot_(slot),
        shape_(shape),
        id_(id),
        room_(static_cast<std::size_t>(NodeLayout::of(file_.wide()).overflow_room())) {
    const std::span<const std::byte> e = descent.node().entry(slot);
    Part primary;
    primary.bytes.assign(reinterpret_cast<const char*>(e.data() + shape.data_at), shape.length);
    primary.next = shape.first_page;
    parts_.push_back(std::move(primary));
  }
  ~Chain() {
    // The page copies keep their memory for the next change: a long chain is walked often.
    for (Part& part : parts_)
      if (spare().size() < 1024) spare().push_back(std::move(part.bytes));
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  /// Reads the part after the last one read; false after a warning (or at the end, `end` set).
  bool load_next(bool& end) {
    const std::int64_t at = parts_.back().next;
    end = at == 0;
    if (end) return false;
    std::vector<std::byte>& page = page_;
    const Node node(page, file_.wide());
    if (++loaded_ > (std::int64_t{1} << 31) / t25_page_size || t25_read_block(file_, at, page) != 0 ||
        node.tag() != t25_tag::overflow || node.data_used() < 0 ||
        static_cast<std::size_t>(node.data_used()) > room_) {
      warning(msg::block_read_failed, at, file_.path(),
              std::string("an index page cannot be read or is damaged"));
      return false;
    }
    Part part;
    part.address = at;
    part.next = node.next();
    part.bytes = spare_text();
    part.bytes.assign(reinterpret_cast<const char*>(node.data().data()),
                      static_cast<std::size_t>(node.data_used()));
    parts_.push_back(std::move(part));
    return true;
  }

  /// The first id that does not sort below `id` (or, `finding`, that equals it). Nothing with
  /// `at_end` set: it sorts after every id (or is not there); with `failed` set: a page failed.
  std::optional<Pos> locate(STR id, bool finding, bool& failed) {
    failed = false;
    std::string carry;
    Pos carry_start;
    bool have_carry = false;
    for (std::size_t i = 0;; ++i) {
      if (i == parts_.size()) {
        bool end = false;
        if (!load_next(end)) {
          failed = !end;
          break;
        }
      }
      const STR b = parts_[i].bytes;
      const std::size_t last = b.rfind(id_mark);
      if (last == STR::npos) {
        if (!have_carry) carry_start = {i, 0};
        have_carry = true;
        carry.append(b);
        continue;
      }
      // Every id that ends in this part sorts below: go on with the one left open.
      const std::size_t before = last > 0 ? b.rfind(id_mark, last - 1) : STR::npos;
      const std::string joined = before == STR::npos ? carry + std::string(b.substr(0, last)) : std::string();
      const STR last_whole = before == STR::npos ? STR(joined) : b.substr(before + 1, last - before - 1);
      if (id > last_whole) {
        carry.assign(b.substr(last + 1));
        carry_start = {i, last + 1};
        have_carry = true;
        continue;
      }
      Pos start = have_carry ? carry_start : Pos{i, 0};
      std::size_t from = 0;
      std::string text = carry;
      for (;;) {
        const std::size_t mark = b.find(id_mark, from);
        text.append(b.substr(from, mark - from));
        const int c = STR(text).compare(id);
        if (c >= 0) {
          if (finding && c != 0) return std::nullopt;
          return start;
        }
        // `last_whole` does not sort below `id`, so the scan ends within this part.
        from = mark + 1;
        start = {i, from};
        text.clear();
      }
    }
    if (failed) return std::nullopt;
    if (have_carry && !carry.empty()) {
      const int c = STR(carry).compare(id);
      if (c == 0 || (c > 0 && !finding)) return carry_start;
    }
    return std::nullopt;
  }

  std::size_t size_before(std::size_t part) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < part; ++i) n += parts_[i].bytes.size();
    return n;
  }

  /// Inserts `bytes` at `at`, pushing what passes the primary extent into the first page and
  /// splitting a page that overflows. False after a warning.
  bool insert(Pos at, STR bytes) {
    parts_[at.part].bytes.insert(at.offset, bytes);
    parts_[at.part].dirty = true;
    std::size_t page = at.part;
    if (at.part == 0 && parts_[0].bytes.size() > shape_.extent) {
      if (parts_.size() == 1) {
        bool end = false;
        if (!load_next(end)) return false;
      }
      parts_[1].bytes.insert(0, parts_[0].bytes.substr(shape_.extent));
      parts_[1].dirty = true;
      parts_[0].bytes.resize(shape_.extent);
      page = 1;
    }
    if (page > 0 && parts_[page].bytes.size() > room_) return split(page);
    return true;
  }

  /// Removes `length` bytes from the logical offset `from`.
  bool remove(std::size_t from, std::size_t length) {
    std::size_t i = 0;
    while (length > 0) {
      while (i < parts_.size() && from >= parts_[i].bytes.size()) from -= parts_[i++].bytes.size();
      if (i == parts_.size()) {
        bool end = false;
        if (!load_next(end)) return false;
        continue;
      }
      const std::size_t n = std::min(length, parts_[i].bytes.size() - from);
      parts_[i].bytes.erase(from, n);
      parts_[i].dirty = true;
      length -= n;
    }
    return true;
  }

  /// Refills the primary extent from the front of the chain and unlinks emptied pages. False
  /// after a warning.
  bool settle() {
    for (std::size_t i = 1; i < parts_.size();) {
      if (!parts_[i].bytes.empty()) {
        ++i;
        continue;
      }
      unlink(i);
    }
    while (parts_[0].bytes.size() < shape_.extent && parts_[0].next != 0) {
      if (parts_.size() == 1) {
        bool end = false;
        if (!load_next(end)) return false;
      }
      const std::size_t n = std::min(shape_.extent - parts_[0].bytes.size(), parts_[1].bytes.size());
      parts_[0].bytes.append(parts_[1].bytes, 0, n);
      parts_[1].bytes.erase(0, n);
      parts_[0].dirty = parts_[1].dirty = true;
      if (parts_[1].bytes.empty()) unlink(1);
    }
    return true;
  }

  std::size_t last_part() const { return parts_.size() - 1; }
  std::size_t part_size(std::size_t part) const { return parts_[part].bytes.size(); }

  /// True when the list has a byte at logical offset `at`, reading on as needed.
  bool has_byte_at(std::size_t at, bool& failed) {
    failed = false;
    for (;;) {
      if (size_before(parts_.size()) > at) return true;
      bool end = false;
      if (!load_next(end)) {
        failed = !end;
        return false;
      }
    }
  }

  /// True when the list now fits the primary extent with no page left.
  bool fits_in_leaf() const { return parts_[0].next == 0; }
  /// The whole list, when it fits the leaf.
  const std::string& primary() const { return parts_[0].bytes; }

  /// Writes the change: new pages, changed pages from the last, the leaf, then the freed pages.
  bool write() {
    std::vector<std::byte> page(t25_page_size);
    for (std::size_t i = parts_.size(); i-- > 1;) {
      if (!parts_[i].dirty) continue;
      Node node(page, file_.wide());
      node.clear_as(t25_tag::overflow);
      std::memcpy(node.data().data(), parts_[i].bytes.data(), parts_[i].bytes.size());
      node.set_data_used(static_cast<std::int32_t>(parts_[i].bytes.size()));
      node.set_next(parts_[i].next);
      if (t25_write_block(file_, parts_[i].address, page) != 0) return unwritable(parts_[i].address);
    }
    if (parts_[0].dirty || parts_[0].next != shape_.first_page) {
      const std::span<std::byte> e = descent_.node().entry(slot_);
      std::memcpy(e.data() + shape_.data_at, parts_[0].bytes.data(), parts_[0].bytes.size());
      std::uint16_t word = shape_.word;
      const std::size_t pad = shape_.extent - parts_[0].bytes.size();
      if (pad > 0) {
        std::memset(e.data() + shape_.data_at + parts_[0].bytes.size(), 0xFF, pad);
        if (word & entry_flag::counted_pad) {
          word |= entry_flag::padded;
          e[e.size() - 1] = static_cast<std::byte>(pad);
        }
      } else {
        word &= static_cast<std::uint16_t>(~entry_flag::padded);
      }
      std::memcpy(e.data(), &word, 2);
      if (file_.wide()) {
        std::memcpy(e.data() + shape_.link_at, &parts_[0].next, 8);
      } else {
        const auto v = static_cast<std::int32_t>(parts_[0].next);
        std::memcpy(e.data() + shape_.link_at, &v, 4);
      }
      if (t25_write_block(file_, descent_.page_address(), descent_.page()) != 0)
        return unwritable(descent_.page_address());
    }
    for (const std::int64_t at : freed_)
      if (t25_free_page(descent_, at) != 0) {
        warning(msg::btree_free_list_unwritable, file_.path());
        return false;
      }
    return true;
  }

 private:
  bool unwritable(std::int64_t at) {
    warning(msg::index_page_unwritable, hex(at), file_.path(), std::string("the write failed"));
    return false;
  }

  void unlink(std::size_t i) {
    parts_[i - 1].next = parts_[i].next;
    parts_[i - 1].dirty = true;
    if (!parts_[i].fresh) freed_.push_back(parts_[i].address);
    parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  /// Splits an overflowing page in half, preferring a cut after an id's separator; the second
  /// half goes to a new page linked after it.
  bool split(std::size_t i) {
    std::vector<std::byte> image(t25_page_size);
    std::int64_t at = 0;
    if (get_overt25(descent_, at, t25_page_mode::overflow, image) != 0) {
      warning(msg::index_page_unavailable, file_.path());
      return false;
    }
    if (ak_trace_select) {
      fmtprint("\n===idxadd split(P): An id page is full, its second half goes to a new page.");
      ak_dump_entry(file_, leaf_entry_key(descent_.node().entry(slot_), file_.wide()), id_);
    }
    std::string& bytes = parts_[i].bytes;
    std::size_t cut = bytes.size() / 2;
    const std::size_t mark = bytes.find(id_mark, cut);
    if (mark != std::string::npos && mark + 1 <= room_ && bytes.size() - (mark + 1) <= room_) cut = mark + 1;
    Part half;
    half.address = at;
    half.next = parts_[i].next;
    half.bytes = bytes.substr(cut);
    half.dirty = half.fresh = true;
    bytes.resize(cut);
    parts_[i].next = at;
    parts_[i].dirty = true;
    parts_.insert(parts_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(half));
    return true;
  }

  static std::vector<std::string>& spare() {
    thread_local std::vector<std::string> texts;
    return texts;
  }
  static std::string spare_text() {
    if (spare().empty()) return {};
    std::string text = std::move(spare().back());
    spare().pop_back();
    return text;
  }

  Descent& descent_;
  FDESC& file_;
  std::vector<std::byte> page_ = std::vector<std::byte>(t25_page_size);
  int slot_;
  EntryShape shape_;
  STR id_;
  std::size_t room_;
  std::vector<Part> parts_;
  std::vector<std::int64_t> freed_;
  std::int64_t loaded_ = 0;
};

EntryOutcome chain_insert(Descent& descent, int slot, const EntryShape& shape, STR id) {
  Chain chain(descent, slot, shape, id);
  bool failed = false;
  const std::optional<Pos> at = chain.locate(id, false, failed);
  if (failed) return EntryOutcome::failed;
  std::string bytes;
  bool ok = false;
  if (at) {
    bytes.append(id).push_back(id_mark);
    ok = chain.insert(*at, bytes);
  } else {
    // After every id: at the end of the last part, which the walk has read.
    bytes.push_back(id_mark);
    bytes.append(id);
    Pos end;
    end.part = chain.last_part();
    end.offset = chain.part_size(end.part);
    ok = chain.insert(end, bytes);
  }
  if (!ok || !chain.write()) return EntryOutcome::failed;
  return EntryOutcome::done;
}

EntryOutcome chain_delete(Descent& descent, int slot, const EntryShape& shape, STR id, std::string& record) {
  Chain chain(descent, slot, shape, id);
  bool failed = false;
  const std::optional<Pos> at = chain.locate(id, true, failed);
  if (failed) return EntryOutcome::failed;
  if (!at) return EntryOutcome::keep;
  const std::size_t from = chain.size_before(at->part) + at->offset;
  // The id goes with the separator after it, or, when it is the last, the one before it.
  bool ok = chain.remove(from, id.size());
  if (ok) {
    const bool more = chain.has_byte_at(from, failed);
    if (failed) return EntryOutcome::failed;
    if (more) {
      ok = chain.remove(from, 1);
    } else if (from == 0) {
      return EntryOutcome::remove;
    } else {
      ok = chain.remove(from - 1, 1);
    }
  }
  if (!ok || !chain.settle()) return EntryOutcome::failed;
  if (chain.fits_in_leaf()) {
    // Nothing has been written: the entry is stored afresh without pages, and the old chain
    // goes back to the free list with it.
    record = chain.primary();
    return record.empty() ? EntryOutcome::remove : EntryOutcome::store;
  }
  return chain.write() ? EntryOutcome::done : EntryOutcome::failed;
}

}  // namespace

std::string id_list_with(STR list, STR id) {
  std::string out;
  out.reserve(list.size() + id.size() + 1);
  std::size_t from = 0;
  while (from <= list.size() && !list.empty()) {
    const std::size_t mark = std::min(list.find(id_mark, from), list.size());
    if (list.substr(from, mark - from) >= id) {
      out.append(list.substr(0, from)).append(id).push_back(id_mark);
      out.append(list.substr(from));
      return out;
    }
    from = mark + 1;
  }
  out.append(list);
  if (!list.empty()) out.push_back(id_mark);
  out.append(id);
  return out;
}

std::optional<std::string> id_list_without(STR list, STR id) {
  std::size_t from = 0;
  while (from <= list.size() && !list.empty()) {
    const std::size_t mark = std::min(list.find(id_mark, from), list.size());
    const STR here = list.substr(from, mark - from);
    if (here == id) {
      std::string out(list.substr(0, from));
      if (mark < list.size()) {
        out.append(list.substr(mark + 1));
      } else if (!out.empty()) {
        out.pop_back();
      }
      return out;
    }
    if (here > id) return std::nullopt;
    from = mark + 1;
  }
  return std::nullopt;
}

void IdListEdit::before_split(SplitCause cause, const FDESC& file) {
  if (!ak_trace_select) return;
  switch (cause) {
    case SplitCause::no_slot:
      fmtprint("\n===idxadd split(Mp): No space for key data, creating new slot.");
      break;
    case SplitCause::no_room:
      fmtprint("\n===Before idxadd split(Q): Item exists but not enough data space.");
      break;
    case SplitCause::entry_grows:
      fmtprint("\n===idxadd split(O): Not enough space to insert into primary.");
      break;
    case SplitCause::first_page:
      fmtprint("\n===idxadd split: Adding first overflow page but no space to insert into primary.");
      break;
  }
  ak_dump_entry(file, key_, id_);
  output().flush(0);
  std::fflush(stdout);
  std::fflush(stderr);
}

int IdListEdit::need(const FDESC& /*file*/) const {
  return inserting_ ? static_cast<int>((2 + key_.size() + 1 + id_.size() + 3) & ~std::size_t{3}) : 0;
}

int IdListEdit::operation() const { return inserting_ ? t25_op::insert : t25_op::remove; }

EntryOutcome IdListEdit::edit(Descent& descent, int slot, bool found, std::string& record) {
  FDESC& file = descent.file();
  if (!found) {
    if (!inserting_) return EntryOutcome::keep;
    record.assign(id_);
    return EntryOutcome::store;
  }
  const std::optional<EntryShape> shape = shape_of(descent.node().entry(slot), file.wide());
  if (!shape) {
    warning(msg::block_read_failed, descent.page_address(), file.path(),
            std::string("an index entry is damaged"));
    return EntryOutcome::failed;
  }
  if (shape->paged()) {
    return inserting_ ? chain_insert(descent, slot, *shape, id_)
                      : chain_delete(descent, slot, *shape, id_, record);
  }
  const std::span<const std::byte> e = descent.node().entry(slot);
  const STR list(reinterpret_cast<const char*>(e.data() + shape->data_at), shape->length);
  if (inserting_) {
    record = id_list_with(list, id_);
    return EntryOutcome::store;
  }
  std::optional<std::string> rest = id_list_without(list, id_);
  if (!rest) return EntryOutcome::keep;
  if (rest->empty()) return EntryOutcome::remove;
  record = std::move(*rest);
  return EntryOutcome::store;
}

}  // namespace kestrune
