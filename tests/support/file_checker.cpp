#include "support/file_checker.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "file/hash.h"
#include "file/header.h"

namespace kestrune::testing {

namespace {

std::vector<std::byte> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(bytes.size());
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

template <class T>
T load(const std::vector<std::byte>& bytes, std::int64_t at) {
  T value{};
  if (at >= 0 && static_cast<std::size_t>(at) + sizeof(T) <= bytes.size())
    std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

struct Item {
  std::int64_t forward, size_xor_back;
  std::uint32_t flags;
  bool flag(int n) const { return (flags >> (16 + n)) & 1; }
};

class Checker {
 public:
  Checker(const std::string& path, FileCheck& out) : out_(out) {
    dynamic_ = std::filesystem::is_directory(path);
    if (dynamic_) {
      data_ = slurp(path + "/DATA.30");
      over_ = slurp(path + "/OVER.30");
    } else {
      data_ = slurp(path);
    }
  }

  void run() {
    const std::optional<FileHeader> header = FileHeader::decode(data_);
    if (!header) return error("the header cannot be decoded");
    layout_ = header->layout();
    wide_ = layout_ == HeaderLayout::wide64;
    h_ = wide_ ? 24 : 12;
    type_ = static_cast<int>(header->get(header_field::type));
    modulus_ = header->get(header_field::modulus);
    group_size_ = header->get(header_field::separation) * 512;
    first_ = first_group_offset(revision_of(static_cast<std::uint32_t>(header->get(header_field::word0))),
                                static_cast<std::int32_t>(header->get(header_field::separation)), modulus_);
    if (group_size_ <= 0 || modulus_ < 1) return error("the header's geometry is damaged");
    std::int64_t groups = modulus_;
    if (dynamic_) {
      const auto control = header->control_block();
      hash_ = {get_control_value(control, layout_, ControlValue::base_modulus),
               get_control_value(control, layout_, ControlValue::next_split),
               static_cast<int>(get_control_value(control, layout_, ControlValue::hash_type))};
      groups = get_control_value(control, layout_, ControlValue::current_modulus);
      stored_space_ = get_control_value(control, layout_, ControlValue::file_space);
      // M = B + S - 1 with 1 <= S <= B, and never below the minimum modulus.
      if (hash_.base_modulus < 1 || hash_.next_split < 1 || hash_.next_split > hash_.base_modulus ||
          groups != hash_.base_modulus + hash_.next_split - 1 || groups < modulus_)
        return error("the control block's modulus, base modulus and split pointer disagree");
    }
    out_.modulus = groups;
    for (const auto* file : {&data_, &over_})
      if (!file->empty() && (static_cast<std::int64_t>(file->size()) - first_) % group_size_ != 0)
        error("a file's size does not fit its groups");
    for (std::int64_t g = 0; g < groups; ++g) check_group(g);
    if (revision_of(static_cast<std::uint32_t>(header->get(header_field::word0))) >= 262)
      check_part_blocks(header->get(header_field::partition_block));
    check_free_chain();
    if (dynamic_ && used_space_ != stored_space_)
      error("the file space is " + std::to_string(stored_space_) + ", the items hold " +
            std::to_string(used_space_));
    for (const auto* file : {&data_, &over_}) {
      const std::int64_t blocks =
          file->empty() ? 0 : (static_cast<std::int64_t>(file->size()) - first_) / group_size_;
      for (std::int64_t b = 0; b < blocks; ++b) {
        if (used_.count({file == &over_, first_ + b * group_size_})) continue;
        if (dynamic_ && file == &data_ && b >= groups)
          ++out_.spare_blocks;
        else
          ++out_.unreachable;
      }
    }
  }

 private:
  void error(const std::string& what) { out_.errors.push_back(what); }

  const std::vector<std::byte>& bytes(bool in_over) const { return in_over ? over_ : data_; }

  Item item(bool in_over, std::int64_t at) const {
    const auto& b = bytes(in_over);
    if (wide_)
      return {load<std::int64_t>(b, at), load<std::int64_t>(b, at + 8), load<std::uint32_t>(b, at + 16)};
    return {load<std::int32_t>(b, at), load<std::int32_t>(b, at + 4), load<std::uint32_t>(b, at + 8)};
  }

  bool use_block(bool in_over, std::int64_t address, const std::string& what) {
    if (address < first_ || (address - first_) % group_size_ != 0 ||
        address + group_size_ > static_cast<std::int64_t>(bytes(in_over).size())) {
      error(what + ": block " + std::to_string(address) + " lies outside the file or off a block boundary");
      return false;
    }
    if (!used_.insert({in_over, address}).second) {
      error(what + ": block " + std::to_string(address) + " is used twice");
      return false;
    }
    return true;
  }

  std::int64_t group_of(const std::string& key) const {
    if (dynamic_) return dynamic_group_number(static_cast<std::uint32_t>(phash(hash_.hash_type)(key)), hash_);
    return (static_group_address(static_cast<std::uint32_t>(phash(type_)(key)), modulus_, first_,
                                 group_size_) -
            first_) /
           group_size_;
  }

  void check_group(std::int64_t g) {
    const std::string where = "group " + std::to_string(g);
    std::int64_t address = first_ + g * group_size_;
    bool in_over = false;
    std::int64_t previous_block = 0;
    for (int index = 0;; ++index) {
      if (!use_block(in_over, address, where)) return;
      ++out_.blocks_in_groups;
      std::int64_t a = address, back = previous_block;
      const std::int64_t end = address + group_size_;
      std::int64_t next = 0;
      for (bool first_item = true;; first_item = false) {
        const Item it = item(in_over, a);
        const bool in_block = !it.flag(13) && it.forward > a && it.forward < end;
        const std::int64_t size = in_block ? it.forward - a : end - a;
        if ((it.size_xor_back ^ size) != back || size < h_)
          return error(where + ": the item at " + std::to_string(a) + " has a wrong back link");
        if (dynamic_ && index == 0 && it.flag(13) != !in_block)
          error(where + ": flag 13 is wrong on the item at " + std::to_string(a));
        if (dynamic_ && it.flag(12) != (index == 1 && first_item))
          error(where + ": flag 12 is wrong on the item at " + std::to_string(a));
        if (!it.flag(1)) {
          used_space_ += size;
          check_record(g, in_over, a, size, it);
        }
        if (!in_block) {
          next = it.forward;
          break;
        }
        back = a;
        a = it.forward;
      }
      if (next == 0) return;
      previous_block = address;
      address = next;
      in_over = dynamic_;
      if (index > 100000) return error(where + ": the chain does not end");
    }
  }

  void check_record(std::int64_t g, bool in_over, std::int64_t a, std::int64_t size, const Item& it) {
    const auto& b = bytes(in_over);
    const std::int64_t extension = wide_ ? 36 : 20;
    std::int32_t count = 0;
    std::int64_t buffer = 0;
    std::int64_t data = a + h_;
    if (it.flag(7)) {
      buffer = wide_ ? load<std::int64_t>(b, a + 24) : load<std::int32_t>(b, a + 12);
      count = load<std::int32_t>(b, a + (wide_ ? 32 : 16));
      if (count > 0) data = a + extension;
      if (count > 0) ++out_.overflow_records;
    }
    const std::int64_t item_end = a + size;
    std::int64_t p = data;
    while (p < item_end && b[static_cast<std::size_t>(p)] != std::byte{0xFF}) ++p;
    if (p >= item_end) return error("the item at " + std::to_string(a) + " holds no record id");
    const std::string key(reinterpret_cast<const char*>(b.data() + data), static_cast<std::size_t>(p - data));
    if (group_of(key) != g) error("record " + key + " lies in group " + std::to_string(g) + ", not its own");
    std::string record(reinterpret_cast<const char*>(b.data() + p + 1),
                       static_cast<std::size_t>(item_end - p - 1));
    if (it.flag(10) && count > 0) record.clear();
    std::size_t last_piece = record.size();
    bool padded = it.flag(5);
    std::int64_t previous = block_start(a);
    for (std::int32_t i = 0; i < count; ++i) {
      if (!use_block(dynamic_, buffer, "record " + key)) return;
      const Item piece = item(dynamic_, buffer);
      if ((!dynamic_ || i > 0) && (piece.size_xor_back ^ group_size_) != previous)
        error("record " + key + ": an overflow buffer has a wrong back link");
      if (!piece.flag(6)) error("record " + key + ": an overflow buffer lacks flag 6");
      const auto& ob = bytes(dynamic_);
      record.append(reinterpret_cast<const char*>(ob.data() + buffer + h_),
                    static_cast<std::size_t>(group_size_ - h_));
      last_piece = static_cast<std::size_t>(group_size_ - h_);
      padded = piece.flag(5);
      previous = buffer;
      buffer = piece.forward;
    }
    if (count > 0 && buffer != 0) error("record " + key + ": the last overflow buffer links on");
    if (it.flag(4)) {
      if (padded) {
        const auto last = static_cast<unsigned char>(record.back());
        std::int64_t n = last;
        if (last == 0) {
          std::uint32_t v;
          std::memcpy(&v, record.data() + record.size() - 8, 4);
          n = v;
        } else if (last & 0x80) {
          n = ((last & 0x7F) << 8) + static_cast<unsigned char>(record[record.size() - 2]);
        }
        if (n < 1 || static_cast<std::size_t>(n) > last_piece)
          return error("record " + key + ": its pad is damaged");
        record.resize(record.size() - static_cast<std::size_t>(n));
      }
    } else {
      while (!record.empty() && record.back() == '\xFF') record.pop_back();
    }
    if (!out_.records.emplace(key, record).second) error("record " + key + " is stored twice");
  }

  std::int64_t block_start(std::int64_t address) const {
    return first_ + (address - first_) / group_size_ * group_size_;
  }

  // A part of a distributed file keeps its part record in a chain of blocks of its own.
  void check_part_blocks(std::int64_t link) {
    std::int64_t previous = 0;
    for (bool first = true; link != 0; first = false) {
      if (!use_block(dynamic_, link, "the part record")) return;
      const Item it = item(dynamic_, link);
      if (!it.flag(3) || (!first && !it.flag(4)))
        error("a part block lacks its flags at " + std::to_string(link));
      const std::int64_t size = it.size_xor_back ^ previous;
      if (size < 0 || size > group_size_ - h_) return error("a part block has a wrong size or back link");
      previous = link;
      link = it.forward;
    }
  }

  void check_free_chain() {
    const auto& b = dynamic_ ? over_ : data_;
    const int field_at = layout_ == HeaderLayout::short32 ? 16 : wide_ ? 24 : 28;
    std::int64_t link = wide_ ? load<std::int64_t>(b, field_at) : load<std::int32_t>(b, field_at);
    while (link != 0) {
      if (!use_block(dynamic_, link, "the free chain")) return;
      const Item it = item(dynamic_, link);
      if (!it.flag(1)) error("the free chain holds a block in use at " + std::to_string(link));
      ++out_.free_buffers;
      link = it.forward;
    }
  }

  FileCheck& out_;
  bool dynamic_ = false;
  std::vector<std::byte> data_, over_;
  HeaderLayout layout_ = HeaderLayout::long32;
  bool wide_ = false;
  std::int64_t h_ = 12;
  int type_ = 0;
  std::int64_t modulus_ = 0, group_size_ = 0, first_ = 0;
  LinearHash hash_{1, 1, 20};
  std::int64_t stored_space_ = 0, used_space_ = 0;
  std::set<std::pair<bool, std::int64_t>> used_;
};

}  // namespace

std::string FileCheck::report() const {
  std::ostringstream out;
  for (const auto& e : errors) out << e << "\n";
  return out.str();
}

FileCheck check_file(const std::string& path) {
  FileCheck out;
  if (!std::filesystem::is_directory(path)) {
    const std::vector<std::byte> data = slurp(path);
    const std::optional<FileHeader> header = FileHeader::decode(data);
    if (header && header->get(header_field::type) == 25) {
      check_btree(data, out);
      check_indexes(path, out);
      return out;
    }
  }
  Checker(path, out).run();
  check_indexes(path, out);
  return out;
}

}  // namespace kestrune::testing
