#include <algorithm>
#include <cmath>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "base/records/dynamic_array.h"
#include "base/text/string_functions.h"
#include "base/values/decimal.h"
#include "conv/codes/conversion.h"
#include "conv/numbers/format.h"
#include "conv/settings.h"
#include "nls/map.h"
#include "nls/session/hooks.h"
#include "nls/session/map_walk.h"
#include "nls/text.h"
#include "vec/elements.h"
#include "vec/vec.h"

namespace kestrune {

VecPosition vec_position;
std::int32_t vec_status = 0;
bool nonnumeric_divisor_is_one = false;
const TextMeasure* format_display_map = nullptr;

namespace {
using namespace vec_detail;

MapAliasResolver alias_resolver = nullptr;

/// Counts positions from 1, 1, 1 for one walk and gives an enclosing walk (a correlative that
/// converts inside an element) its own numbers back when the walk ends, also by a fatal error.
class PositionScope {
 public:
  PositionScope() : saved_(vec_position) { vec_position = {1, 1, 1}; }
  ~PositionScope() { vec_position = saved_; }
  PositionScope(const PositionScope&) = delete;
  PositionScope& operator=(const PositionScope&) = delete;

 private:
  VecPosition saved_;
};

void step_position(char delimiter) {
  switch (static_cast<unsigned char>(delimiter)) {
    case 0xFF:
    case 0xFE: vec_position = {vec_position.field + 1, 1, 1}; break;
    case 0xFD: vec_position = {vec_position.field, vec_position.value + 1, 1}; break;
    default: ++vec_position.subvalue; break;
  }
}

/// Calls `op(element, out)` for each element of `data`, copying the delimiters between.
template <class Op>
void walk(STR data, unsigned char lowest, std::string& out, Op&& op) {
  const PositionScope scope;
  if (has_no_delimiter(data, lowest)) {
    op(data, out);
    return;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = element_end(data, start, lowest);
    op(data.substr(start, end - start), out);
    if (end == data.size()) return;
    out += data[end];
    step_position(data[end]);
    start = end + 1;
  }
}

/// A conversion code read once for the whole walk. A locale hook, when one is plugged in, sees
/// every element first, as it does for a single conversion.
class ElementConversion {
 public:
  explicit ElementConversion(STR code)
      : code_(code), parsed_(Conversion::parse(code)), hook_(conversion_settings().locale_hook != nullptr) {}

  ConvStatus output(STR value, std::string& out) const {
    const HookGate gate(hook_gate::oconv);
    return hook_ ? oconv(value, code_, out) : parsed_.output(value, out);
  }
  ConvStatus input(STR value, std::string& out) const {
    const HookGate gate(hook_gate::iconv);
    return hook_ ? iconv(value, code_, out) : parsed_.input(value, out);
  }

 private:
  STR code_;
  Conversion parsed_;
  bool hook_;
};

bool holds_exponent(STR text) { return text.find_first_of("eE") != STR::npos; }

/// Input conversion; a number written with an exponent that does not convert is written out in
/// full and converted again.
ConvStatus input_with_exponent(const ElementConversion& conversion, STR e, std::string& scratch,
                               std::string& out) {
  scratch.clear();
  const ConvStatus first = conversion.input(e, scratch);
  if (first == ConvStatus::ok || first == ConvStatus::partial || !holds_exponent(e)) {
    out += scratch;
    return first;
  }
  std::string written;
  dtoa(stf(e), -1, true, true, written);
  return conversion.input(written, out);
}

void append_sign_change(STR e, bool absolute, std::string& out) {
  const ParsedNumber n = STRparse_number(e);
  if (n.is_integer) {
    const std::int64_t v = n.integer;
    append_decimal(absolute ? (v < 0 ? -v : v) : -v, out);
  } else if (n.long_number.size() > 14) {
    if (absolute)
      out += strnum_abs(n.long_number);
    else
      out += strnum_negate(n.long_number);
  } else {
    dtoa(absolute ? std::fabs(n.real) : -n.real, settings().precision, true, true, out);
  }
  if (!e.empty() && n.stop) warning(msg::non_numeric_operand);
}

bool is_zero_number(STR e) {
  const ParsedNumber n = stfori(e);
  if (n.stop) return false;
  return n.is_integer ? n.integer == 0 : n.real == 0;
}

/// The display columns of elements by a map named once for the walk, or through the locale's
/// display-length hook when it has one.
class DisplayLength {
 public:
  DisplayLength(STR map_name, int channel)
      : map_name_(map_name),
        channel_(channel),
        use_hook_(hook_gates_live() && hook_present(HookSlot::display_length)) {
    if (!use_hook_) resolve();
  }

  void append(STR e, std::string& out) {
    if (use_hook_) {
      int code = 0;
      const int width = NLShook_displen(e, code);
      if (code == 0) return append_decimal(width, out);
      if (code != -1) {
        warning(msg::display_length_hook_failed, code);
        out += '0';
        return;
      }
      if (!resolved_) resolve();
    }
    if (!nls_on()) return append_decimal(static_cast<std::int64_t>(e.size()), out);
    append_decimal(map_ ? NLSDISlen(e, map_) : static_cast<long>(NLSSTRlen(e)), out);
  }

 private:
  void resolve() {
    resolved_ = true;
    MapPair pair;
    if (!nls_on()) return;
    const std::string name = alias_resolver ? alias_resolver(map_name_, channel_) : std::string(map_name_);
    if (NLSfindmap(name, pair) == 0) map_ = pair.output;
  }

  STR map_name_;
  int channel_;
  bool use_hook_;
  bool resolved_ = false;
  const nls_map* map_ = nullptr;
};

template <class Op>
auto null_gives_null(Op op) {
  return [op](STR e, std::string& out) mutable {
    if (is_null_element(e)) return append_null(out);
    op(e, out);
  };
}

template <class Op>
auto null_gives(STR text, Op op) {
  return [text, op](STR e, std::string& out) mutable {
    if (is_null_element(e)) {
      out += text;
      return;
    }
    op(e, out);
  };
}

// One call of `vec1`: the operation, its operands and where the result goes.
struct Vec1Call {
  STR data;
  STR arg;
  int i1, i2, i3;
  Vec1Op op;
  std::string& out;
};

constexpr unsigned char all_levels = lowest_delimiter;

// Each family of operations below answers for the operations it knows and returns false for the
// others.

void format_each(const Vec1Call& c) {
  const FormatCode code = FormatCode::parse(c.arg);
  const bool hook = conversion_settings().locale_hook != nullptr;
  FormatOptions options;
  // Under national language support a format counts characters, as FMT of one value does.
  options.measure = format_display_map ? format_display_map : nls_on() ? &character_measure() : nullptr;
  walk(c.data, all_levels, c.out, null_gives_null([&](STR e, std::string& o) {
         const HookGate gate(hook_gate::format);
         if (format_display_map) set_hook_gate(hook_gate::format, 3);
         if (hook)
           (void)format(e, c.arg, o, options);
         else
           (void)code.apply(e, o, options);
       }));
}

// FMT and the conversions, each code read once for the walk; `vec_status` keeps the status of
// the last element converted.
bool run_conversion(const Vec1Call& c) {
  if (c.op == Vec1Op::format) {
    format_each(c);
    return true;
  }
  const auto each = [&](auto convert) { walk(c.data, all_levels, c.out, null_gives_null(convert)); };
  std::string scratch;
  switch (c.op) {
    case Vec1Op::iconv: {
      const ElementConversion conversion(c.arg);
      each([&](STR e, std::string& o) { vec_status = static_cast<int>(conversion.input(e, o)); });
      return true;
    }
    case Vec1Op::oconv:
    case Vec1Op::oconv_empty_zero: {
      const ElementConversion conversion(c.arg);
      const bool empty_is_zero = c.op == Vec1Op::oconv_empty_zero;
      each([&](STR e, std::string& o) {
        vec_status = static_cast<int>(conversion.output(e.empty() && empty_is_zero ? "0" : e, o));
      });
      return true;
    }
    case Vec1Op::oconv_of_iconv: {
      const ElementConversion conversion(c.arg);
      each([&](STR e, std::string& o) {
        scratch.clear();
        vec_status = static_cast<int>(conversion.input(e, scratch));
        vec_status = static_cast<int>(conversion.output(scratch, o));
      });
      return true;
    }
    case Vec1Op::iconv_exponent: {
      const ElementConversion conversion(c.arg);
      each([&](STR e, std::string& o) {
        vec_status = static_cast<int>(input_with_exponent(conversion, e, scratch, o));
      });
      return true;
    }
    default: return false;
  }
}

void trim_each(const Vec1Call& c) {
  void (*trimmer)(std::string&, bool) = c.op == Vec1Op::trim         ? trim
                                        : c.op == Vec1Op::trim_front ? trimf
                                                                     : trimb;
  std::string scratch;
  walk(c.data, all_levels, c.out, [&](STR e, std::string& o) {
    const HookGate gate(hook_gate::trim);
    scratch.assign(e);
    trimmer(scratch, false);
    o += scratch;
  });
}

// Searching, cutting and repeating text.
bool run_text(const Vec1Call& c) {
  const auto each = [&](auto op) { walk(c.data, all_levels, c.out, op); };
  switch (c.op) {
    case Vec1Op::count:
      each(null_gives_null([&](STR e, std::string& o) { append_decimal(count(e, c.arg), o); }));
      return true;
    case Vec1Op::field:
      each([&](STR e, std::string& o) {
        if (is_null_element(e) && c.arg.size() == 1 && is_delimiter(c.arg[0], mark::lowest))
          return append_null(o);
        if (const std::optional<STR> f = xfield(e, c.arg, c.i2, c.i3).text) o += *f;
      });
      return true;
    case Vec1Op::index:
      each(null_gives("0", [&](STR e, std::string& o) { append_decimal(sindex(e, c.arg, c.i2), o); }));
      return true;
    case Vec1Op::repeat:
      each(null_gives_null([&](STR e, std::string& o) {
        // An empty element repeated is empty, however many times: no walk of the count.
        if (e.empty()) return;
        const std::size_t largest = settings().largest_value;
        if (c.i1 > 0 && e.size() > (largest - std::min(o.size(), largest)) / static_cast<std::size_t>(c.i1))
          fatal(msg::value_too_long, static_cast<std::int64_t>(largest));
        for (int k = 0; k < c.i1; ++k) o += e;
      }));
      return true;
    case Vec1Op::substring:
      each(null_gives_null(
          [&](STR e, std::string& o) { append_substring(e, std::max(c.i1, 1), std::max(c.i2, 0), o); }));
      return true;
    case Vec1Op::trim:
    case Vec1Op::trim_front:
    case Vec1Op::trim_back: trim_each(c); return true;
    case Vec1Op::space:
      each([](STR e, std::string& o) {
        if (is_null_element(e)) fatal(msg::value_has_no_text, static_cast<int>(VarType::null));
        const std::int32_t n = STRtoi(e);
        if (n > 0) o.append(static_cast<std::size_t>(n), ' ');
      });
      return true;
    case Vec1Op::replace: walk(c.data, 0xFD, c.out, [&](STR, std::string& o) { o += c.arg; }); return true;
    default: return false;
  }
}

// Numbers: tests, signs and casts.
bool run_number(const Vec1Call& c) {
  const auto each = [&](auto op) { walk(c.data, all_levels, c.out, null_gives_null(op)); };
  switch (c.op) {
    case Vec1Op::num:
      each([](STR e, std::string& o) { o += e.empty() || numform(e) ? '1' : '0'; });
      return true;
    case Vec1Op::logical_not:
      each([](STR e, std::string& o) { o += e.empty() || is_zero_number(e) ? '1' : '0'; });
      return true;
    case Vec1Op::negate:
    case Vec1Op::absolute: {
      const bool absolute = c.op == Vec1Op::absolute;
      each([&](STR e, std::string& o) { append_sign_change(e, absolute, o); });
      return true;
    }
    case Vec1Op::cast:
      each([&](STR e, std::string& o) {
        if (!e.empty()) cast_value(e, c.i1, c.arg, c.i2 != 0, c.i3, o);
      });
      return true;
    default: return false;
  }
}

// Characters and their codes, lengths and display widths.
bool run_characters(const Vec1Call& c) {
  const auto each = [&](auto op) { walk(c.data, all_levels, c.out, op); };
  const auto length = [](STR e, std::string& o) {
    append_decimal(static_cast<std::int64_t>(nls_on() ? NLSSTRlen(e) : e.size()), o);
  };
  switch (c.op) {
    case Vec1Op::length: each(null_gives("0", length)); return true;
    case Vec1Op::length_or_null: each(null_gives_null(length)); return true;
    case Vec1Op::seq:
      each(null_gives_null([](STR e, std::string& o) {
        append_decimal(e.empty() ? 0 : static_cast<unsigned char>(e[0]), o);
      }));
      return true;
    case Vec1Op::character:
      each(null_gives_null([](STR e, std::string& o) {
        if (!numform(e)) warning(msg::non_numeric_operand);
        o += static_cast<char>(static_cast<std::uint32_t>(STRtoi(e)) & 0xFF);
      }));
      return true;
    case Vec1Op::unichar:
      each(null_gives_null([](STR e, std::string& o) {
        if (!numform(e)) warning(msg::non_numeric_operand);
        char bytes[4];
        const int n = NLSuc2utf(static_cast<std::uint32_t>(STRtoi(e)), bytes);
        o.append(bytes, static_cast<std::size_t>(n));
      }));
      return true;
    case Vec1Op::uniseq:
      each(null_gives_null([](STR e, std::string& o) {
        std::uint32_t code = 0;
        if (e.empty()) return;
        const int used = NLSutf2uc(e, code);
        if (used == 0 || static_cast<std::size_t>(used) > e.size()) return;
        append_decimal(code, o);
      }));
      return true;
    case Vec1Op::display_length: {
      DisplayLength measure(c.arg, c.i1);
      each(null_gives("0", [&](STR e, std::string& o) { measure.append(e, o); }));
      return true;
    }
    default: return false;
  }
}

// The null value and the empty one.
bool run_nulls(const Vec1Call& c) {
  const auto each = [&](auto op) { walk(c.data, all_levels, c.out, op); };
  switch (c.op) {
    case Vec1Op::is_null:
      each([](STR e, std::string& o) { o += is_null_element(e) ? '1' : '0'; });
      return true;
    case Vec1Op::empty_to_null:
      each([](STR e, std::string& o) {
        if (e.empty()) return append_null(o);
        o += e;
      });
      return true;
    case Vec1Op::null_to_empty:
      each([](STR e, std::string& o) {
        if (!is_null_element(e)) o += e;
      });
      return true;
    default: return false;
  }
}

// An operation that no family knows gives the delimiters alone.
void run(const Vec1Call& c) {
  if (run_conversion(c) || run_text(c) || run_number(c) || run_characters(c) || run_nulls(c)) return;
  walk(c.data, all_levels, c.out, [](STR, std::string&) {});
}

}  // namespace

void vec1(STR data, STR argument, int i1, int i2, int i3, Vec1Op op, std::string& out) {
  if (op == Vec1Op::substring) {
    i1 = std::max(i1, 1);
    i2 = std::max(i2, 0);
  }
  if (op == Vec1Op::repeat) i1 = std::max(i1, 0);
  out.reserve(out.size() + data.size());
  run(Vec1Call{data, argument, i1, i2, i3, op, out});
}

void set_map_alias_resolver(MapAliasResolver resolver) { alias_resolver = resolver; }

std::string vec1(STR data, STR argument, int i1, int i2, int i3, Vec1Op op) {
  std::string out;
  vec1(data, argument, i1, i2, i3, op, out);
  return out;
}

}  // namespace kestrune
