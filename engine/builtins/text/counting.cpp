// COUNT, DCOUNT, CONVERT, EREPLACE, concatenation and COMPARE.

#include "builtins/text/counting.h"

#include <string>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/string_functions.h"
#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"
#include "nls/session/hooks.h"
#include "sort/item_order.h"

namespace kestrune {

std::string change(STR text, STR old_text, STR new_text, int count, int begin, int mode) {
  if (old_text.empty()) {
    if (mode == 1) return std::string(text);
    std::string out(new_text);
    out.append(text);
    return out;
  }
  if (text.empty()) return {};
  if (begin < 1) begin = 1;
  std::string out;
  out.reserve(text.size());
  int seen = 0;
  int replaced = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t hit = text.find(old_text, at);
    if (hit == STR::npos) break;
    ++seen;
    out.append(text.substr(at, hit - at));
    if (seen >= begin && (count < 1 || replaced < count)) {
      out.append(new_text);
      ++replaced;
    } else {
      out.append(old_text);
    }
    at = hit + old_text.size();
  }
  out.append(text.substr(at));
  out.shrink_to_fit();
  return out;
}

namespace {

// COUNT and DCOUNT: the occurrences of the second text in the first (overlapping ones in the
// variant form), which `result` turns into the answer. A null first text gives null.
template <class Result>
void count_occurrences(Result result) {
  VAR& s = next_operand();
  VAR& t = next_operand();
  VAR& out = next_operand();
  const bool null_text = s.type() == VarType::null;
  LoadedText text = null_text ? LoadedText::of_made({}) : string_coercion(s);
  LoadedText sub = text_not_null(t);
  if (null_text) return store_null_result(out);
  const long n = opcode_variant() ? STRcount_sub(text.view(), sub.view()) : count(text.view(), sub.view());
  store_integer_result(out, static_cast<std::int32_t>(result(text.view(), n)));
}

}  // namespace

void op_count() {
  count_occurrences([](STR, long n) { return n; });
}

// One more element than delimiters; the empty text has none.
void op_dcount() {
  count_occurrences([](STR text, long n) { return text.empty() ? 0 : n + 1; });
}

void op_convert() {
  VAR& a = next_operand();
  VAR& b = next_operand();
  VAR& s = next_operand();
  VAR& out = next_operand();
  LoadedText from = text_not_null(a);
  LoadedText to = text_not_null(b);
  if (s.type() == VarType::null) {
    store_null_result(out);
    return;
  }
  LoadedText text = string_coercion(s);
  store_text_result(out, convert(text.view(), from.view(), to.view()));
}

void op_ereplace() {
  VAR& s = next_operand();
  VAR& o = next_operand();
  VAR& w = next_operand();
  VAR& k = next_operand();
  VAR& j = next_operand();
  VAR& out = next_operand();
  bool null_text = s.type() == VarType::null;
  LoadedText text = null_text ? LoadedText::of_made({}) : string_coercion(s);
  LoadedText old_text = text_not_null(o);
  LoadedText new_text = text_not_null(w);
  int count = integer_not_null(k);
  int begin = integer_not_null(j);
  if (null_text) {
    store_null_result(out);
    return;
  }
  store_text_result(
      out, change(text.view(), old_text.view(), new_text.view(), count, begin, opcode_variant() ? 1 : 0));
}

void op_concat() {
  VAR& a = next_operand();
  VAR& b = next_operand();
  VAR& out = next_operand();
  if (a.type() == VarType::null || b.type() == VarType::null) {
    store_null_result(out);
    return;
  }
  if (&out == &a && a.is_string() && &b != &a) {
    LoadedText tail = string_coercion(b);
    std::string& own = a.mutable_string();
    // A view of the left operand's own text cannot be appended from while it grows.
    if (!tail.owned() && !tail.view().empty() && tail.view().data() >= own.data() &&
        tail.view().data() < own.data() + own.size()) {
      std::string copy(tail.view());
      own.append(copy);
    } else {
      own.append(tail.view());
    }
    a.set_reuse(false);
    a.remove_position() = 0;
    return;
  }
  LoadedText left = string_coercion(a);
  LoadedText right = string_coercion(b);
  std::string result;
  result.reserve(left.view().size() + right.view().size());
  result.append(left.view());
  result.append(right.view());
  store_text_result(out, std::move(result));
}

void op_compare() {
  VAR& s1 = next_operand();
  VAR& s2 = next_operand();
  VAR& j = next_operand();
  VAR& out = next_operand();
  if (s1.type() == VarType::null || s2.type() == VarType::null || j.type() == VarType::null) {
    store_null_result(out);
    return;
  }
  LoadedText first = string_coercion(s1);
  LoadedText second = string_coercion(s2);
  LoadedText justification = string_coercion(j);
  bool right = false;
  STR jv = justification.view();
  if (jv == "R") {
    right = true;
  } else if (!jv.empty() && jv != "L") {
    warning(msg::bad_compare_justification, std::string(jv));
  }
  // Each text ends at its first NUL byte, as the sort's keys do.
  auto key = [](STR text) { return text.substr(0, text.find('\0')); };
  int r;
  {
    const HookGate gate(hook_gate::compare);
    r = compare_single(key(first.view()), key(second.view()), right);
  }
  store_integer_result(out, r < 0 ? -1 : (r > 0 ? 1 : 0));
}

}  // namespace kestrune
