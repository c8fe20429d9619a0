// Page I/O, the free list and the id locator of index entries.
//
// The free list's head is header field 5. It is read and changed only under the file-header
// WRITE latch, which a descent takes once and keeps until its release; so the end of the file,
// read under the same latch, stays the end until the operation is over.

#include <algorithm>
#include <cstring>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/groups/structural_change.h"
#include "file/header_io.h"
#include "fileorg/btree/trace.h"
#include "fileorg/btree/tree.h"
#include "os/file.h"

namespace kestrune {

namespace {

bool take_header_latch(Descent& descent) {
  if (descent.header_held) return true;
  if (DBwsemp(descent.file(), 0, {}, true) != lock_status::granted) return false;
  descent.header_held = true;
  return true;
}

}  // namespace

int t25_read_block(FDESC& file, std::int64_t address, std::span<std::byte> page) {
  return DBrblok(file, address, false, page) == 0 ? 0 : -1;
}

int t25_write_block(FDESC& file, std::int64_t address, std::span<const std::byte> page) {
  return DBwblok(file, address, false, page) == BlockWrite::written ? 0 : -1;
}

void t25_shift_offsets(const FDESC& file, std::span<std::byte> page, int offset, int delta) {
  Node(page, file.wide()).shift_offsets(offset, delta);
}

std::int64_t tree_file_end(Descent& descent) {
  FDESC& file = descent.file();
  if (!take_header_latch(descent) || !usable(file.handle)) return -1;
  os::FileInfo info;
  if (!os::file_info(file.handle.fd(), info).ok()) return -1;
  return info.size;
}

std::int64_t t25_freelist_head(Descent& descent) {
  if (!take_header_latch(descent)) return -1;
  const std::optional<std::int64_t> head =
      read_header_field(descent.file(), descent.file().handle, header_field::free_head);
  return head ? *head : -1;
}

std::int64_t free_page_link(Descent& descent, std::int64_t address) {
  std::vector<std::byte> page(t25_page_size);
  if (t25_read_block(descent.file(), address, page) != 0) return -1;
  const Node node(page, descent.wide());
  if (node.tag() != t25_tag::free) return -1;
  return node.next();
}

int t25_freelist_set_head(Descent& descent, std::int64_t address) {
  if (!take_header_latch(descent)) return -1;
  FDESC& file = descent.file();
  if (const std::optional<std::int64_t> head = read_header_field(file, file.handle, header_field::free_head))
    descent.note_head(*head);
  else
    return -1;
  if (!write_header_field(file, file.handle, header_field::free_head, address)) return -1;
  file.free_head = address;
  return 0;
}

int get_overt25(Descent& descent, std::int64_t& address, int mode, std::span<std::byte> image) {
  FDESC& file = descent.file();
  const std::int64_t head = t25_freelist_head(descent);
  if (head < 0) return -1;
  Node node(image, descent.wide());
  if (head > 0) {
    if (mode == t25_page_mode::free) {
      address = head;
      return 0;
    }
    // The head page must be read before its link becomes the head: a stale link would hand
    // out a page in use.
    std::vector<std::byte> page(t25_page_size);
    if (t25_read_block(file, head, page) != 0 || Node(page, descent.wide()).tag() != t25_tag::free) {
      warning(msg::btree_free_page_unreadable, hex(head), file.path(),
              std::string("it is not a free page or cannot be read"));
      if (mode == t25_page_mode::node) warning(msg::btree_free_list_unwritable, file.path());
      return -1;
    }
    const std::int64_t next = Node(page, descent.wide()).next();
    if (t25_freelist_set_head(descent, next) != 0) {
      warning(msg::btree_free_list_unwritable, file.path());
      return -1;
    }
    if (mode == t25_page_mode::overflow) {
      node.clear_as(t25_tag::overflow);
      node.set_data_used(0);
      node.set_next(0);
    }
    address = head;
    return 0;
  }
  const std::int64_t end = tree_file_end(descent);
  if (end < 0) return -1;
  if (mode == t25_page_mode::overflow) {
    node.clear_as(t25_tag::overflow);
  } else if (mode == t25_page_mode::free) {
    node.clear_as(t25_tag::free);
  }
  if (descent.change_write(end, image) != 0) return -1;
  if (mode == t25_page_mode::free && t25_freelist_set_head(descent, end) != 0) {
    warning(msg::btree_free_list_unwritable, file.path());
    return -1;
  }
  address = end;
  return 0;
}

int t25_free_page(Descent& descent, std::int64_t address) {
  const std::int64_t head = t25_freelist_head(descent);
  if (head < 0) return -1;
  std::vector<std::byte> page(t25_page_size);
  Node node(page, descent.wide());
  node.clear_as(t25_tag::free);
  node.set_next(head);
  if (descent.change_write(address, page) != 0) return -1;
  return t25_freelist_set_head(descent, address);
}

void Descent::begin_change() {
  recording_ = true;
  originals_.clear();
  original_head_.reset();
}

void Descent::note_head(std::int64_t head) {
  if (recording_ && !original_head_) original_head_ = head;
}

int Descent::change_write(std::int64_t address, std::span<const std::byte> page) {
  if (recording_ &&
      std::none_of(originals_.begin(), originals_.end(), [&](const auto& o) { return o.first == address; })) {
    const std::int64_t end = tree_file_end(*this);
    if (end < 0) return -1;
    // A page beyond the end is new: nothing names it, so nothing need be put back.
    if (address + t25_page_size <= end) {
      std::vector<std::byte> original(t25_page_size);
      if (t25_read_block(file_, address, original) != 0) return -1;
      originals_.emplace_back(address, std::move(original));
    }
  }
  return t25_write_block(file_, address, page);
}

void Descent::end_change(bool ok) {
  if (!ok && recording_ && !t25_crash_stop) {
    for (auto it = originals_.rbegin(); it != originals_.rend(); ++it)
      (void)t25_write_block(file_, it->first, it->second);
    if (original_head_ && write_header_field(file_, file_.handle, header_field::free_head, *original_head_))
      file_.free_head = *original_head_;
  }
  t25_crash_stop = false;
  recording_ = false;
  originals_.clear();
  original_head_.reset();
}

namespace {

constexpr char id_mark = '\xFE';

int char_length(unsigned char lead) {
  return lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC0 && lead <= 0xDF ? 2 : 1;
}

/// Compares the characters that begin `stored` and `searched`: negative, 0 or positive.
int compare_char(STR stored, STR searched) {
  const STR a =
      stored.substr(0, static_cast<std::size_t>(char_length(static_cast<unsigned char>(stored[0]))));
  const STR b =
      searched.substr(0, static_cast<std::size_t>(char_length(static_cast<unsigned char>(searched[0]))));
  return a.compare(b);
}

}  // namespace

int ak_key_locate(STR id, STR part, std::optional<STR> next, int mode, int& pos, bool skip_separator) {
  const bool finding = mode == 1;
  std::size_t start = static_cast<std::size_t>(std::max(pos, 0));
  pos = 0;
  if (skip_separator && start < part.size() && part[start] == id_mark) ++start;
  if (id.empty() && !finding) return 0;
  if (start > part.size()) start = part.size();

  // The part's last id, which may go on at the start of the next page.
  std::size_t last_end = part.size();
  if (last_end > start && part[last_end - 1] == id_mark) --last_end;
  const std::size_t before = last_end > start ? part.rfind(id_mark, last_end - 1) : STR::npos;
  const std::size_t last_begin = before == STR::npos || before < start ? start : before + 1;
  std::string last(part.substr(last_begin, last_end - last_begin));
  if (last_end == part.size() && next && !next->empty() && (*next)[0] != id_mark) {
    const std::size_t tail = std::min(next->find(id_mark), next->size());
    last.append(next->substr(0, tail));
    pos = static_cast<int>(tail);
  }
  const int c = id.compare(last);
  if (c == 0) return static_cast<int>(last_begin);
  if (c > 0) return finding && !next ? -2 : -1;

  // Before the last id: the first stored id that does not sort below the searched one.
  std::size_t candidate = start;
  while (candidate < last_begin) {
    std::size_t i = 0;
    for (;;) {
      const std::size_t at = candidate + i;
      const bool stored_ends = at >= last_begin || part[at] == id_mark;
      if (i == id.size()) {
        if (finding && !stored_ends) return -2;
        return static_cast<int>(candidate);
      }
      if (stored_ends) break;
      if (part[at] != id[i]) {
        if (compare_char(part.substr(at), id.substr(i)) > 0)
          return finding ? -2 : static_cast<int>(candidate);
        break;
      }
      ++i;
    }
    const std::size_t mark = part.find(id_mark, candidate);
    if (mark == STR::npos || mark >= last_begin) break;
    candidate = mark + 1;
  }
  return finding ? -2 : static_cast<int>(last_begin);
}

}  // namespace kestrune
