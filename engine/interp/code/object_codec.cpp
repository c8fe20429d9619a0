#include "interp/code/object_codec.h"

#include <bit>
#include <cstring>

#include "fmt/format.h"

namespace kestrune {
namespace {

enum class ConstantTag : std::uint8_t { number = 1, string = 2, integer = 10, null = 12 };
constexpr std::uint16_t flag_symbols = 1;
constexpr std::uint32_t format_revision = 1;

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void bytes(STR s) { out_.append(s); }
  void fixed_text(STR s, std::size_t width) {
    const std::size_t n = std::min(s.size(), width - 1);
    out_.append(s.substr(0, n));
    out_.append(width - n, '\0');
  }
  void put32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<char>(v >> (8 * i));
  }
  std::size_t size() const { return out_.size(); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads with a bound on every access; the first read past the end marks the reader failed and
// every later read gives 0, so a decode checks once per section.
class Reader {
 public:
  Reader(STR bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }
  void seek(std::size_t to) {
    if (to > bytes_.size()) ok_ = false;
    at_ = ok_ ? to : bytes_.size();
  }
  bool has(std::size_t n) const { return ok_ && bytes_.size() - at_ >= n; }
  std::uint8_t u8() {
    if (!has(1)) return fail();
    return static_cast<std::uint8_t>(bytes_[at_++]);
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  std::uint64_t u64() { return number(8); }
  STR bytes(std::size_t n) {
    if (!has(n)) {
      fail();
      return {};
    }
    const STR s = bytes_.substr(at_, n);
    at_ += n;
    return s;
  }
  // `width` bytes, least significant first unless the file is byte-swapped.
  std::uint64_t number(std::size_t width) {
    if (!has(width)) return fail();
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t from = swapped_ ? i : width - 1 - i;
      v = (v << 8) | static_cast<std::uint8_t>(bytes_[at_ + from]);
    }
    at_ += width;
    return v;
  }
  std::size_t remaining() const { return ok_ ? bytes_.size() - at_ : 0; }

 private:
  std::uint8_t fail() {
    ok_ = false;
    at_ = bytes_.size();
    return 0;
  }
  STR bytes_;
  bool swapped_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The object header and sections, from the object header's first byte.
std::string encode_body(const Program& program, bool with_identity) {
  Writer w;
  w.u16(object_magic);
  w.u16(static_cast<std::uint16_t>(object_header_size));
  w.u16(static_cast<std::uint16_t>(format_revision));
  w.u16(program.symbols.empty() || !with_identity ? 0 : flag_symbols);
  w.u16(program.local_count);
  w.u16(program.argument_count);
  w.u16(static_cast<std::uint16_t>(program.commons.size()));
  w.u16(program.accumulators);
  w.u32(static_cast<std::uint32_t>(program.code.size()));
  w.u32(static_cast<std::uint32_t>(program.constants.size()));
  const std::size_t offsets = w.size();
  for (int i = 0; i < 5; ++i) w.u32(0);  // code, constants, COMMON, symbols, total
  w.u32(0);                              // reserved for the compiler
  w.u32(with_identity ? program.stamp : 0);
  w.fixed_text(with_identity ? STR(program.name) : STR(), 32);

  w.put32(offsets, static_cast<std::uint32_t>(w.size()));
  for (std::uint16_t word : program.code) w.u16(word);
  w.put32(offsets + 4, static_cast<std::uint32_t>(w.size()));
  for (const VAR& constant : program.constants) {
    switch (constant.type()) {
      case VarType::number:
        w.u8(static_cast<std::uint8_t>(ConstantTag::number));
        w.u64(std::bit_cast<std::uint64_t>(constant.number()));
        break;
      case VarType::integer:
        w.u8(static_cast<std::uint8_t>(ConstantTag::integer));
        w.u32(static_cast<std::uint32_t>(constant.integer()));
        break;
      case VarType::null: w.u8(static_cast<std::uint8_t>(ConstantTag::null)); break;
      default:
        w.u8(static_cast<std::uint8_t>(ConstantTag::string));
        w.u32(static_cast<std::uint32_t>(constant.string().size()));
        w.bytes(constant.string());
        break;
    }
  }
  w.put32(offsets + 8, static_cast<std::uint32_t>(w.size()));
  for (const CommonDeclaration& block : program.commons) {
    w.u16(block.count);
    w.u16(static_cast<std::uint16_t>(block.name.size()));
    w.bytes(block.name);
  }
  w.put32(offsets + 12, static_cast<std::uint32_t>(w.size()));
  if (with_identity) {
    w.u32(static_cast<std::uint32_t>(program.symbols.size()));
    for (const auto& [name, index] : program.symbols) {
      w.u16(static_cast<std::uint16_t>(index));
      w.u16(static_cast<std::uint16_t>(name.size()));
      w.bytes(name);
    }
  } else {
    w.u32(0);
  }
  w.put32(offsets + 16, static_cast<std::uint32_t>(w.size()));
  return w.take();
}

constexpr std::uint16_t swap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

CodecProblem problem(std::string what) { return CodecProblem{std::move(what)}; }

Decoded<Program> decode_body(STR bytes) {
  if (bytes.size() < object_header_size) return problem("the object header is cut short");
  const auto first = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[0]) |
                                                (static_cast<std::uint8_t>(bytes[1]) << 8));
  bool swapped = false;
  if (first == swap16(object_magic) || first == swap16(object_magic_old))
    swapped = true;
  else if (first != object_magic && first != object_magic_old)
    return problem("no object magic number");
  Reader r(bytes, swapped);
  Program p;
  r.u16();
  if (r.u16() != object_header_size) return problem("the object header has the wrong size");
  if (r.u16() > format_revision) return problem("a newer object format");
  const std::uint16_t flags = r.u16();
  p.local_count = r.u16();
  p.argument_count = r.u16();
  const std::uint16_t common_count = r.u16();
  p.accumulators = r.u16();
  const std::uint32_t code_words = r.u32();
  const std::uint32_t constant_count = r.u32();
  std::uint32_t offset[5];
  for (std::uint32_t& o : offset) o = r.u32();
  r.u32();
  p.stamp = r.u32();
  const STR name = r.bytes(32);
  p.name.assign(name.substr(0, std::min(name.find('\0'), name.size())));
  if (offset[4] != bytes.size())
    return problem(fmt::format("a length of {} bytes where {} are stored", offset[4], bytes.size()));
  for (int i = 0; i < 4; ++i) {
    if (offset[i] < object_header_size || offset[i] > offset[i + 1])
      return problem("section offsets out of order");
  }
  if (std::uint64_t{code_words} * 2 != offset[1] - offset[0])
    return problem("the code length disagrees with its section");

  r.seek(offset[0]);
  p.code.resize(code_words);
  for (std::uint16_t& word : p.code) word = r.u16();

  r.seek(offset[1]);
  if (constant_count > offset[2] - offset[1]) return problem("more constants than their section holds");
  p.constants.reserve(constant_count);
  for (std::uint32_t i = 0; i < constant_count && r.ok(); ++i) {
    switch (static_cast<ConstantTag>(r.u8())) {
      case ConstantTag::number: p.constants.push_back(VAR::of_number(std::bit_cast<double>(r.u64()))); break;
      case ConstantTag::integer:
        p.constants.push_back(VAR::of_integer(static_cast<std::int32_t>(r.u32())));
        break;
      case ConstantTag::null: p.constants.push_back(VAR::of_null()); break;
      case ConstantTag::string: {
        const std::uint32_t length = r.u32();
        p.constants.push_back(VAR::of_string(r.bytes(length)));
        break;
      }
      default: return problem(fmt::format("constant {} of an unknown kind", i));
    }
  }
  if (!r.ok() || r.at() != offset[2]) return problem("the constants overrun their section");

  for (std::uint16_t i = 0; i < common_count && r.ok(); ++i) {
    CommonDeclaration block;
    block.count = r.u16();
    block.name.assign(r.bytes(r.u16()));
    p.commons.push_back(std::move(block));
  }
  if (!r.ok() || r.at() != offset[3]) return problem("the COMMON declarations overrun their section");

  const std::uint32_t symbol_count = r.u32();
  if (symbol_count > r.remaining() / 4) return problem("more symbols than their section holds");
  for (std::uint32_t i = 0; i < symbol_count && r.ok(); ++i) {
    const std::uint16_t index = r.u16();
    std::string symbol(r.bytes(r.u16()));
    p.symbols.emplace_back(std::move(symbol), index);
  }
  if (!r.ok() || r.at() != offset[4]) return problem("the symbols overrun their section");
  if ((flags & flag_symbols) == 0) p.symbols.clear();
  for (std::size_t i = 1; i < p.symbols.size(); ++i) {
    if (p.symbols[i].second < p.symbols[i - 1].second) return problem("symbols out of order");
  }
  return p;
}

}  // namespace

std::string encode_object_file(const Program& program) {
  Writer header;
  header.bytes("KOBJ");
  header.u16(1);  // a program
  header.u16(0);
  header.fixed_text(program.name, 32);
  return header.take() + encode_body(program, true);
}

Decoded<Program> decode_object_file(STR bytes) {
  if (bytes.size() < catalogue_header_size || bytes.substr(0, 4) != "KOBJ")
    return problem("no catalogue header");
  return decode_body(bytes.substr(catalogue_header_size));
}

std::optional<std::string> object_header_of(STR file_bytes) {
  if (file_bytes.size() < catalogue_header_size + object_header_size) return std::nullopt;
  return std::string(file_bytes.substr(catalogue_header_size, object_header_size));
}

std::string encode_itype_code(const Program& program) { return encode_body(program, false); }

Decoded<Program> decode_itype_code(STR bytes) {
  Decoded<Program> decoded = decode_body(bytes);
  if (Program* p = std::get_if<Program>(&decoded)) p->is_itype = true;
  return decoded;
}

std::string itype_stamp_field_text() {
  return fmt::format("{}\xFD{}", (itype_magic << 16) | itype_revision, 17);
}

}  // namespace kestrune
