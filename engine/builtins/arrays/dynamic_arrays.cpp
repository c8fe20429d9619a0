// EXTRACT, DELETE, INSERT and REPLACE on the elements of a dynamic array, and the forms of
// INSERT and REPLACE that always start a new element when they append. The foundation's
// dynamic-array functions do the work; the handlers apply the null rules, append a new last
// field themselves, work in place when the result goes back into the array's own variable and
// keep the variable's field cache right across the call.

#include <optional>
#include <string>
#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"

namespace kestrune {

namespace {

struct Address {
  int f = 0;
  int v = 0;
  int s = 0;
};

Address read_address() {
  Address a;
  a.f = integer_not_null(next_operand());
  a.v = integer_not_null(next_operand());
  a.s = integer_not_null(next_operand());
  return a;
}

/// The operands of EXTRACT and DELETE: the array, the element's address and the output; nothing,
/// with the null value stored, when the array is null.
struct ElementOperands {
  VAR* d;
  Address a;
  VAR* out;
};

std::optional<ElementOperands> read_element_operands() {
  VAR& d = next_operand();
  const Address a = read_address();
  VAR& out = next_operand();
  if (d.type() == VarType::null) {
    store_null_result(out);
    return std::nullopt;
  }
  return ElementOperands{&d, a, &out};
}

/// The output adopts `text` and keeps the field cache that was computed on it.
void adopt_with_cache(VAR& out, std::string&& text, const FieldCache& cache) {
  out.store_string(std::move(text));
  if (cache.field != 0 && cache.start <= out.string().size()) out.field_cache() = cache;
}

/// Stores an extracted element: a view of the array's text, copied once into the output's own
/// buffer (the string store copies it first when the output is the array itself).
void store_element(VAR& out, std::optional<STR> element) {
  const STR text = element.value_or(STR());
  if (dyn_null_result(text))
    store_null_result(out);
  else
    store_text_result(out, text);
}

using Engine = std::string (*)(STR, int, int, int, STR);

/// A new last field: d, a field mark (unless d is empty, or, for the plain forms, already ends
/// with one), v - 1 value marks, s - 1 subvalue marks and x.
void append_field(std::string& d, int v, int s, STR x, bool always_new) {
  if (v < 1) v = 1;
  if (s < 1) s = 1;
  bool mark = !d.empty() && (always_new || d.back() != mark::field);
  std::size_t extra = (mark ? 1 : 0) + static_cast<std::size_t>(v - 1) + static_cast<std::size_t>(s - 1);
  d.reserve(d.size() + extra + x.size());
  if (mark) d.push_back(mark::field);
  d.append(static_cast<std::size_t>(v - 1), mark::value);
  d.append(static_cast<std::size_t>(s - 1), mark::subvalue);
  d.append(x);
}

void insert_or_replace(Engine engine, bool always_new) {
  VAR& d = next_operand();
  if (d.type() == VarType::null) {
    skip_operands(4);
    store_null_result(next_operand());
    return;
  }
  Address a = read_address();
  VAR& x_operand = next_operand();
  std::string x =
      x_operand.type() == VarType::null ? std::string(sql_null_text()) : string_coercion(x_operand).take();
  VAR& out = next_operand();

  if (a.f < 0) {
    if (&out == &d && d.is_string()) {
      StringEdit edit = d.string_edit();
      append_field(edit.text, a.v, a.s, x, always_new);
      d.set_reuse(false);
      d.remove_position() = 0;
      return;
    }
    std::string result = string_coercion(d).take();
    append_field(result, a.v, a.s, x, always_new);
    store_text_result(out, std::move(result));
    return;
  }

  // The engines build a new text, so the result starts with no field cache.
  LoadedText text = string_coercion(d);
  store_text_result(out, engine(text.view(), a.f, a.v, a.s, x));
}

}  // namespace

void op_dyn_extract() {
  std::optional<ElementOperands> ops = read_element_operands();
  if (!ops) return;
  VAR& d = *ops->d;
  const Address a = ops->a;
  if (d.is_string()) return store_element(*ops->out, dyn_xtract(d.string(), a.f, a.v, a.s, &d.field_cache()));
  const LoadedText text = string_coercion(d);
  store_element(*ops->out, dyn_xtract(text.view(), a.f, a.v, a.s));
}

void op_dyn_delete() {
  std::optional<ElementOperands> ops = read_element_operands();
  if (!ops) return;
  VAR& d = *ops->d;
  const Address a = ops->a;
  VAR& out = *ops->out;
  if (d.is_string() && &out == &d) {
    d.set_reuse(false);
    d.remove_position() = 0;
    StringEdit edit = d.string_edit();
    dyn_delete(edit.text, a.f, a.v, a.s, &edit.cache);
    if (edit.cache.start > edit.text.size()) edit.cache = FieldCache{};
    return;
  }
  if (d.is_string()) {
    std::string copy(d.string());
    FieldCache cache = d.field_cache();
    dyn_delete(copy, a.f, a.v, a.s, &cache);
    // The text before the field that the walk reached is the same in both, so the array's own
    // cache may move there too.
    if (cache.field != 0 && cache.start <= d.string().size()) d.field_cache() = cache;
    if (cache.start > copy.size()) cache = FieldCache{};
    adopt_with_cache(out, std::move(copy), cache);
    return;
  }
  std::string text = string_coercion(d).take();
  dyn_delete(text, a.f, a.v, a.s);
  store_text_result(out, std::move(text));
}

void op_dyn_insert() { insert_or_replace(dyn_insert_engine, false); }
void op_dyn_iinsert() { insert_or_replace(dyn_insert_engine2, true); }
void op_dyn_replace() { insert_or_replace(dyn_replace_engine, false); }
void op_dyn_ireplace() { insert_or_replace(dyn_replace_engine2, true); }

}  // namespace kestrune
