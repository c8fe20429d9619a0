// FOLD, FOLDDP, FMT, FMTDP, ULTIXFORMAT and DTX.

#include "builtins/text/folding.h"

#include <optional>
#include <string>
#include <utility>

#include "base/process/text_locale.h"
#include "builtins/operand_rules.h"
#include "conv/codes/conversion.h"
#include "conv/numbers/format.h"
#include "conv/numbers/radix.h"
#include "device/channel_maps.h"
#include "device/print_channel.h"
#include "interp/machine/frame.h"
#include "nls/map.h"
#include "nls/session/hooks.h"
#include "nls/session/map_walk.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

namespace {

std::size_t char_len(STR text, std::size_t at, bool characters) {
  return characters ? character_length(text, at) : 1;
}

/// The shared folding walk: `columns` measures a character (1 for bytes and plain characters).
std::string fold(STR t, int w, bool characters, const std::function<int(STR)>* columns) {
  std::string out;
  if (w <= 0 || t.empty()) return out;
  bool first_line = true;
  auto add_line = [&](STR line) {
    if (!first_line) out.push_back(mark::field);
    out.append(line);
    first_line = false;
  };
  if (w == 1 && columns == nullptr) {
    for (std::size_t at = 0; at < t.size();) {
      std::size_t n = char_len(t, at, characters);
      if (t[at] != ' ') add_line(t.substr(at, n));
      at += n;
    }
    return out;
  }
  std::size_t at = 0;
  while (at < t.size()) {
    std::size_t rest = t.size() - at;
    if (!characters && columns == nullptr) {
      // Bytes: the last space at or before offset w ends the line, else w bytes.
      std::size_t width = static_cast<std::size_t>(w);
      if (rest <= width) {
        add_line(t.substr(at));
        break;
      }
      std::size_t cut = width;
      while (cut > 0 && t[at + cut] != ' ') --cut;
      if (cut == 0) {
        add_line(t.substr(at, width));
        at += width;
      } else {
        add_line(t.substr(at, cut));
        at += cut + 1;
      }
    } else {
      // Characters, by count or by display width.
      int room = w;
      std::size_t end = at;
      std::optional<std::size_t> last_space;
      int taken = 0;
      while (end < t.size()) {
        std::size_t n = char_len(t, end, true);
        int width = columns ? (*columns)(t.substr(end, n)) : 1;
        if (width > room && taken > 0) break;
        if (columns == nullptr && taken == w) break;
        if (t[end] == ' ') last_space = end;
        room -= width;
        end += n;
        ++taken;
        if (columns && room <= 0) break;
      }
      if (end < t.size() && t[end] != ' ' && last_space) {
        add_line(t.substr(at, *last_space - at));
        at = *last_space + 1;
      } else {
        add_line(t.substr(at, end - at));
        at = end;
      }
    }
    while (at < t.size() && t[at] == ' ') ++at;
  }
  return out;
}

/// Display widths from an NLS map's table.
class MapMeasure final : public TextMeasure {
 public:
  explicit MapMeasure(const nls_map* map) : map_(map) {}
  std::size_t character_length(STR text, std::size_t at) const override {
    return kestrune::character_length(text, at);
  }
  int display_width(STR character) const override { return static_cast<int>(NLSDISlen(character, map_)); }

 private:
  const nls_map* map_;
};

/// The display map named `name` (LPTR when empty) on the program's print channel, when national
/// language support finds one.
const nls_map* display_map(STR name) {
  if (!nls_on()) return nullptr;
  MapPair pair;
  if (NLSfindmap(nls_map_alias(name.empty() ? STR("LPTR") : name, Printer), pair) != 0) return nullptr;
  return pair.output;
}

enum class FormatForm { plain, by_letter };

/// FMT's choice between the output conversion and the format, and the format's call.
std::string run_format(STR value, STR f, bool variant, bool cut, const FormatOptions& options, int& status) {
  char first = f.empty() ? '\0' : static_cast<char>(f[0] >= 'a' && f[0] <= 'z' ? f[0] - 32 : f[0]);
  auto try_oconv = [&](std::string& out) {
    ConvStatus s = oconv(value, f, out);
    if (s == ConvStatus::bad_code) return false;
    status = static_cast<int>(s);
    return true;
  };
  auto do_format = [&](STR code) {
    std::string out;
    status = static_cast<int>(format(value, code, out, options));
    return out;
  };
  std::string out;
  if (variant) {
    static constexpr STR conversions = "ACDFGIJLMNPRSTUX";
    if (first != '\0' && conversions.find(first) != STR::npos && try_oconv(out)) return out;
    return do_format(f);
  }
  bool xd = first == 'X' && f.size() > 1 && (f[1] == 'D' || f[1] == 'd');
  if (first == 'D' || xd) {
    if (try_oconv(out)) return out;
    return do_format(f);
  }
  if (first == 'M' && f.size() > 1) return do_format(f.substr(1));
  out = do_format(f);
  if (cut && !f.empty() && f[0] >= '0' && f[0] <= '9') {
    std::size_t i = 0;
    long n = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      if (n < 100000000) n = n * 10 + (f[i] - '0');
      ++i;
    }
    char j = i < f.size() ? f[i] : '\0';
    if (j == 'L' || j == 'R' || j == 'l' || j == 'r') {
      // Under national language support the width counts characters, so that no character is
      // split and a correctly padded text keeps its length.
      std::size_t keep = 0;
      long taken = 0;
      while (keep < out.size() && taken < n) {
        keep += nls_on() ? character_length(out, keep) : 1;
        ++taken;
      }
      if (keep < out.size()) out.resize(keep);
    }
  }
  return out;
}

bool fmt_truncates() { return DBshmseg == nullptr || shm_config().fmt_no_truncate == 0; }

void format_handler(bool ultix) {
  VAR& x = next_operand();
  VAR& f = next_operand();
  VAR& out = next_operand();
  FormatOptions options;
  if (x.type() == VarType::number) options.value_number = x.number();
  options.ultix = ultix;
  if (nls_on()) options.measure = &character_measure();
  LoadedText code = text_not_null(f);
  if (x.type() == VarType::null) {
    store_null_result(out);
    status_value = 1;
    return;
  }
  LoadedText value = string_coercion(x);
  int status = 0;
  std::string result;
  {
    // The locale's format hook may format the value.
    const HookGate gate(hook_gate::format);
    result = run_format(value.view(), code.view(), opcode_variant(), fmt_truncates(), options, status);
  }
  status_value = status;
  store_text_result(out, std::move(result));
}

}  // namespace

std::string fold_text(STR text, int width) { return fold(text, width, nls_on(), nullptr); }

std::string fold_text_display(STR text, int width, const std::function<int(STR)>& columns) {
  return fold(text, width, true, &columns);
}

void mat_clear(VAR& value) {
  if (value.type() == VarType::array) {
    for (VAR& element : value.array()->elements) mat_clear(element);
    return;
  }
  value.store_integer(0);
}

void op_fold() {
  VAR& t = next_operand();
  VAR& w = next_operand();
  VAR& out = next_operand();
  int width = integer_not_null(w);
  if (t.type() == VarType::null) {
    store_null_result(out);
    return;
  }
  LoadedText text = string_coercion(t);
  store_text_result(out, fold_text(text.view(), width));
}

void op_folddp() {
  VAR& t = next_operand();
  VAR& w = next_operand();
  VAR& m = next_operand();
  VAR& out = next_operand();
  int width = integer_not_null(w);
  LoadedText name = m.type() == VarType::null ? LoadedText::of_made("LPTR") : string_coercion(m);
  if (t.type() == VarType::null) {
    store_null_result(out);
    return;
  }
  LoadedText text = string_coercion(t);
  if (!nls_on()) {
    store_text_result(out, fold(text.view(), width, false, nullptr));
    return;
  }
  const nls_map* map = name.view().empty() ? nullptr : display_map(name.view());
  if (map == nullptr || width == 1) {
    store_text_result(out, fold(text.view(), width, true, nullptr));
    return;
  }
  std::function<int(STR)> columns = [map](STR c) { return static_cast<int>(NLSDISlen(c, map)); };
  store_text_result(out, fold_text_display(text.view(), width, columns));
}

void op_format() { format_handler(false); }
void op_ultixformat() { format_handler(true); }

void op_formatdp() {
  VAR& x = next_operand();
  VAR& f = next_operand();
  VAR& m = next_operand();
  VAR& out = next_operand();
  FormatOptions options;
  if (x.type() == VarType::number) options.value_number = x.number();
  if (x.type() == VarType::integer) options.value_number = static_cast<double>(x.integer());
  LoadedText code = text_not_null(f);
  // A null map name is taken as the empty one: the printer's map.
  LoadedText name = m.type() == VarType::null ? LoadedText::of_made({}) : string_coercion(m);
  if (x.type() == VarType::null) {
    store_null_result(out);
    status_value = 1;
    return;
  }
  std::optional<MapMeasure> measure;
  if (const nls_map* map = display_map(name.view())) measure.emplace(map);
  if (measure) {
    options.measure = &*measure;
  } else if (nls_on()) {
    options.measure = &character_measure();
  }
  LoadedText value = string_coercion(x);
  int status = 0;
  std::string result;
  {
    // Both gate bits: the locale's format hook is told that display width is wanted.
    const HookGate gate(hook_gate::format);
    set_hook_gate(hook_gate::format, 3);
    result = run_format(value.view(), code.view(), opcode_variant(), false, options, status);
  }
  status_value = status;
  store_text_result(out, std::move(result));
}

void op_dtx() {
  VAR& x = next_operand();
  VAR& w = next_operand();
  VAR& out = next_operand();
  int width = integer_not_null(w);
  if (x.type() == VarType::null) {
    store_null_result(out);
    return;
  }
  LoadedText text = string_coercion(x);
  std::string result;
  status_value = static_cast<int>(dtx(text.view(), result));
  if (width > 0 && result.size() < static_cast<std::size_t>(width)) {
    result.insert(0, static_cast<std::size_t>(width) - result.size(), '0');
  }
  store_text_result(out, std::move(result));
}

}  // namespace kestrune
