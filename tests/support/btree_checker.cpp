// The B-tree half of the structure checker, written from the page formats alone: every page
// reached once, keys in order within their parents' bounds, the leaf chain in key order, each
// record whole, and the free list made of free pages that nothing else uses.

#include <cstring>
#include <optional>
#include <set>

#include "file/header.h"
#include "support/file_checker.h"

namespace kestrune::testing {

namespace {

constexpr std::int64_t page_size = 8192;

class BtreeChecker {
 public:
  BtreeChecker(const std::vector<std::byte>& data, FileCheck& out) : data_(data), out_(out) {}

  void run() {
    const std::optional<FileHeader> header = FileHeader::decode(data_);
    if (!header) return error("the header cannot be decoded");
    wide_ = header->layout() == HeaderLayout::wide64;
    link_ = wide_ ? 8 : 4;
    first_ = first_group_offset(revision_of(static_cast<std::uint32_t>(header->get(header_field::word0))),
                                static_cast<std::int32_t>(header->get(header_field::separation)),
                                header->get(header_field::modulus));
    if (header->get(header_field::separation) * 512 != page_size) error("the page size is not 8192");
    if ((static_cast<std::int64_t>(data_.size()) - first_) % page_size != 0)
      error("the file does not end on a page");
    walk(first_, std::nullopt, std::nullopt, 0);
    check_leaf_chain();
    check_free_list(header->get(header_field::free_head));
    const std::int64_t pages = (static_cast<std::int64_t>(data_.size()) - first_) / page_size;
    for (std::int64_t p = 0; p < pages; ++p)
      if (!used_.count(first_ + p * page_size)) ++out_.unreachable;
  }

 private:
  void error(const std::string& what) { out_.errors.push_back(what); }

  template <class T>
  T at(std::int64_t offset) const {
    T v{};
    if (offset >= 0 && static_cast<std::size_t>(offset) + sizeof(T) <= data_.size())
      std::memcpy(&v, data_.data() + offset, sizeof(T));
    return v;
  }
  std::int64_t link(std::int64_t offset) const {
    return wide_ ? at<std::int64_t>(offset) : static_cast<std::int64_t>(at<std::int32_t>(offset));
  }

  bool use(std::int64_t page, const std::string& what) {
    if (page < first_ || (page - first_) % page_size != 0 ||
        page + page_size > static_cast<std::int64_t>(data_.size())) {
      error(what + ": page " + std::to_string(page) + " lies outside the file");
      return false;
    }
    if (!used_.insert(page).second) {
      error(what + ": page " + std::to_string(page) + " is used twice");
      return false;
    }
    return true;
  }

  struct Slots {
    int count, offsets, lengths, area;
  };
  Slots slots_of(int tag) const {
    if (tag == 1) return wide_ ? Slots{3080, 3082, 3850, 4618} : Slots{1540, 1542, 2310, 3078};
    return wide_ ? Slots{24, 26, 282, 538} : Slots{12, 14, 270, 526};
  }

  /// The entries of a node: their bytes, checked to lie in the key area with their slot numbers.
  std::vector<std::string> entries(std::int64_t page, int tag, const std::string& what) {
    const Slots s = slots_of(tag);
    const int count = at<std::int16_t>(page + s.count);
    const int free_head = at<std::int16_t>(page + 2);
    const int most = tag == 1 ? 383 : 128;
    std::vector<std::string> out;
    if (count < 0 || count > most || free_head < 0 || free_head > page_size - s.area) {
      error(what + ": the key count or free-head is out of range");
      return out;
    }
    std::int64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
      const int off = at<std::int16_t>(page + s.offsets + 2 * i);
      const int len = at<std::int16_t>(page + s.lengths + 2 * i);
      if (off < 0 || len < 2 || off + len > free_head) {
        error(what + ": slot " + std::to_string(i) + " lies outside the used key area");
        out.emplace_back();
        continue;
      }
      bytes += len;
      std::string e(static_cast<std::size_t>(len), '\0');
      std::memcpy(e.data(), data_.data() + page + s.area + off, static_cast<std::size_t>(len));
      std::uint16_t word;
      std::memcpy(&word, e.data(), 2);
      if ((word & 0x0FFF) != i)
        error(what + ": slot " + std::to_string(i) + " names slot " + std::to_string(word & 0xFFF));
      out.push_back(std::move(e));
    }
    if (bytes != free_head) error(what + ": the entries do not tile the used key area");
    return out;
  }

  static std::string interior_key(const std::string& e) {
    std::string k = e.substr(2);
    if (!k.empty() && k.back() == '\xFF') k.pop_back();
    return k;
  }

  void in_bounds(const std::string& key, const std::optional<std::string>& low,
                 const std::optional<std::string>& high, const std::string& what) {
    if (low && !(key > *low)) error(what + ": key " + key + " is not above its lower bound " + *low);
    if (high && key > *high) error(what + ": key " + key + " is above its parent's key " + *high);
  }

  void walk(std::int64_t page, const std::optional<std::string>& low, const std::optional<std::string>& high,
            int depth) {
    const std::string what = "page " + std::to_string(page);
    if (depth > 64) return error(what + ": the tree is deeper than any sound tree");
    if (!use(page, "tree")) return;
    const int tag = at<std::int16_t>(page);
    if (tag == 2) return leaf(page, low, high, what);
    if (tag != 1) return error(what + ": tag " + std::to_string(tag) + " is neither node nor leaf");
    const std::vector<std::string> es = entries(page, 1, what);
    std::optional<std::string> previous = low;
    for (std::size_t i = 0; i < es.size(); ++i) {
      const std::string key = interior_key(es[i]);
      in_bounds(key, low, high, what);
      if (i > 0 && !(key > interior_key(es[i - 1]))) error(what + ": keys out of order");
      walk(link(page + link_ + static_cast<std::int64_t>(i) * link_), previous, key, depth + 1);
      previous = key;
    }
    walk(link(page + link_ + static_cast<std::int64_t>(es.size()) * link_), previous, high, depth + 1);
  }

  void leaf(std::int64_t page, const std::optional<std::string>& low, const std::optional<std::string>& high,
            const std::string& what) {
    leaves_.push_back(page);
    const std::vector<std::string> es = entries(page, 2, what);
    std::optional<std::string> previous;
    for (const std::string& e : es) {
      if (e.size() < 2) continue;
      std::uint16_t word;
      std::memcpy(&word, e.data(), 2);
      std::size_t pos = 2;
      std::int64_t chain = 0;
      if (word & 0x4000) {
        chain = wide_ ? load_link64(e, 2) : load_link32(e, 2);
        pos += static_cast<std::size_t>(link_);
      }
      const std::size_t mark = e.find('\xFF', pos);
      if (mark == std::string::npos) {
        error(what + ": an entry has no key mark");
        continue;
      }
      const std::string key = e.substr(pos, mark - pos);
      in_bounds(key, low, high, what);
      if (previous && !(key > *previous)) error(what + ": keys out of order at " + key);
      previous = key;
      std::string record = e.substr(mark + 1);
      if (word & 0x1000) {
        if ((word & 0x2000) && !(word & 0x4000)) {
          const auto pad = static_cast<std::size_t>(static_cast<unsigned char>(record.back()));
          if (pad > record.size()) {
            error(what + ": the pad of " + key + " is longer than its entry");
            continue;
          }
          record.resize(record.size() - pad);
        }
      } else {
        record.resize(std::min(record.find('\xFF'), record.size()));
      }
      for (int n = 0; chain != 0 && n < 1 << 20; ++n) {
        if (!use(chain, "overflow of " + key)) break;
        if (at<std::int16_t>(chain) != 8) {
          error("overflow of " + key + ": page " + std::to_string(chain) + " is not an overflow page");
          break;
        }
        const std::int32_t used = at<std::int32_t>(chain + (wide_ ? 4 : 8));
        const std::int64_t data = chain + (wide_ ? 16 : 12);
        if (used < 0 || used > page_size - (data - chain)) {
          error("overflow of " + key + ": the used length is out of range");
          break;
        }
        record.append(reinterpret_cast<const char*>(data_.data() + data), static_cast<std::size_t>(used));
        chain = link(chain + link_);
      }
      if (!out_.records.emplace(key, record).second) error("key " + key + " is stored twice");
      if (word & 0x4000) ++out_.overflow_records;
    }
  }

  static std::int64_t load_link64(const std::string& e, std::size_t at) {
    std::int64_t v;
    std::memcpy(&v, e.data() + at, 8);
    return v;
  }
  static std::int64_t load_link32(const std::string& e, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, e.data() + at, 4);
    return v;
  }

  void check_leaf_chain() {
    const int left = wide_ ? 8 : 4, right = wide_ ? 16 : 8;
    for (std::size_t i = 0; i < leaves_.size(); ++i) {
      const std::int64_t want_left = i == 0 ? 0 : leaves_[i - 1];
      const std::int64_t want_right = i + 1 == leaves_.size() ? 0 : leaves_[i + 1];
      if (link(leaves_[i] + left) != want_left || link(leaves_[i] + right) != want_right)
        error("leaf " + std::to_string(leaves_[i]) + ": its sibling links do not follow key order");
    }
  }

  void check_free_list(std::int64_t head) {
    for (std::int64_t page = head; page != 0; page = link(page + link_)) {
      if (!use(page, "free list")) return;
      if (at<std::int16_t>(page) != 4)
        return error("free list: page " + std::to_string(page) + " is not free");
      ++out_.free_buffers;
    }
  }

  const std::vector<std::byte>& data_;
  FileCheck& out_;
  bool wide_ = false;
  std::int64_t link_ = 4, first_ = 0;
  std::set<std::int64_t> used_;
  std::vector<std::int64_t> leaves_;
};

}  // namespace

void check_btree(const std::vector<std::byte>& data, FileCheck& out) { BtreeChecker(data, out).run(); }

}  // namespace kestrune::testing
