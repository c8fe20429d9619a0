// Searching strings and dynamic arrays: INDEX, the FIND statements, LOCATE, pattern matching
// and field extraction, and moving text between a dynamic array and a dimensioned array
// (MATPARSE, MATBUILD).

#include <algorithm>
#include <optional>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/process/text_locale.h"
#include "base/records/dynamic_array.h"
#include "base/text/pattern.h"
#include "base/text/string_functions.h"
#include "builtins/operand_rules.h"
#include "interp/machine/frame.h"

namespace kestrune {

void op_index() {
  const VAR& text = next_operand();
  const VAR& part = next_operand();
  const bool null = text.type() == VarType::null || part.type() == VarType::null;
  const LoadedText s = string_coercion(text);
  const LoadedText t = string_coercion(part);
  const std::int32_t occurrence = integer_not_null(next_operand());
  VAR& out = next_operand();
  if (null) return store_integer_result(out, 0);
  store_integer_result(out,
                       opcode_variant() ? str_index_n_overlap(s, t, occurrence) : sindex(s, t, occurrence));
}

namespace {

// The FIND statements by opcode: how many numbers they give, and whether an element need only
// contain the value.
struct FindForm {
  int outputs;
  bool substring;
};

FindForm find_form() {
  switch (opcode_number()) {
    case 283: return {2, false};
    case 282: return {3, false};
    case 284: return {1, true};
    case 286: return {2, true};
    case 285: return {3, true};
    default: return {1, false};
  }
}

}  // namespace

void op_find() {
  const FindForm form = find_form();
  const VAR& value = next_operand();
  const VAR& array = next_operand();
  const bool null = value.type() == VarType::null || array.type() == VarType::null;
  const LoadedText x = string_coercion(value);
  const LoadedText d = string_coercion(array);
  const std::int32_t occurrence = integer_not_null(next_operand());
  const std::optional<DynPlace> place =
      null || occurrence < 0 ? std::nullopt : find(x, d, occurrence, form.substring);
  cond_flag = place ? 1 : 0;
  if (!place) return skip_operands(form.outputs);
  const int numbers[] = {place->f, place->v, place->s};
  for (int i = 0; i < form.outputs; ++i) store_integer_result(next_operand(), numbers[i]);
}

void op_findv() { op_find(); }
void op_finds() { op_find(); }
void op_findst() { op_find(); }
void op_findstv() { op_find(); }
void op_findsts() { op_find(); }

void op_locate() {
  const VAR& value = next_operand();
  VAR& array = next_operand();
  int f = integer_not_null(next_operand());
  int v = integer_not_null(next_operand());
  int s = integer_not_null(next_operand());
  const LoadedText order_text = text_not_null(next_operand());
  VAR& out = next_operand();
  if (value.type() == VarType::null || array.type() == VarType::null) {
    cond_flag = 0;
    return store_integer_result(out, 0);
  }
  const LoadedText x = string_coercion(value);
  const LoadedText d = string_coercion(array);
  if (opcode_variant()) {
    if (f < 1) {
      f = 1;
      v = 0;
      s = 0;
    } else if (v < 1) {
      v = s;
      s = 0;
    }
  }
  std::string order(order_text.view());
  if (opcode_number() == 435 && order.size() >= 2 && (order[1] == 'R' || order[1] == 'r')) order[1] = 'P';
  int position = 0;
  // The array's field cache lets a loop over rising field numbers go on from the last field.
  const bool found =
      locate(x, d, f, v, s, order, position, array.is_string() ? &array.field_cache() : nullptr);
  cond_flag = found ? 1 : 0;
  store_integer_result(out, position);
}

void op_plocate() { op_locate(); }

void op_match() {
  const VAR& text = next_operand();
  if (null_ends_handler(text, 1)) return;
  const LoadedText s = string_coercion(text);
  const VAR& pattern = next_operand();
  VAR& out = next_operand();
  if (pattern.type() == VarType::null) return store_null_result(out);
  const LoadedText p = string_coercion(pattern);
  bool matched;
  {
    const HookGate gate(hook_gate::matches);
    matched = match_pattern(s, p);
  }
  store_integer_result(out, matched ? 1 : 0);
}

void op_matchfield() {
  const VAR& text = next_operand();
  const VAR& pattern = next_operand();
  const bool null = text.type() == VarType::null || pattern.type() == VarType::null;
  const LoadedText s = string_coercion(text);
  const LoadedText p = string_coercion(pattern);
  const std::int32_t element = integer_not_null(next_operand());
  VAR& out = next_operand();
  if (null) return store_text_result(out, STR());
  PatternMatch match;
  {
    const HookGate gate(hook_gate::matches);
    match = opcode_variant() ? match_compile_b(s, p, element) : match_compile(s, p, element, true);
  }
  store_text_result(out, match.matched ? STR(match.field) : STR());
}

namespace {

// The elements of a dimensioned array or a matrix operand, numbered from 1. A dimensioned
// array has element 0 for what does not fit; a matrix operand has none and keeps the overflow
// in its last element.
class Matrix {
 public:
  explicit Matrix(VAR& var) {
    if (VarArray* array = var.type() == VarType::array ? var.array() : nullptr) {
      first_ = array->elements.data();
      size_ = array->rows * std::max(array->columns, 1);
      has_zero_ = true;
    } else if (var.type() == VarType::matrix_ref) {
      const MatrixRef& ref = var.matrix_ref();
      first_ = ref.first;
      size_ = ref.rows * std::max(ref.columns, 1);
      has_zero_ = false;
    } else {
      fatal(msg::value_has_no_text, static_cast<int>(var.type()));
    }
  }
  int size() const { return size_; }
  bool has_zero() const { return has_zero_; }
  VAR& element(int i) const { return has_zero_ ? first_[i] : first_[i - 1]; }
  VAR& zero() const { return first_[0]; }

 private:
  VAR* first_ = nullptr;
  int size_ = 0;
  bool has_zero_ = false;
};

// A part of the text, as MATPARSE assigns it: the null byte alone, split off by a mark, is the
// null value.
void assign_part(VAR& element, STR part, bool marks_make_null) {
  if (marks_make_null && part.size() == 1 && static_cast<unsigned char>(part[0]) == settings().null_byte) {
    return store_null_result(element);
  }
  store_text_result(element, part);
}

// Cuts the next element off the text: one character, the text up to one delimiter, or the next
// run of non-delimiters or of one repeated delimiter.
class Splitter {
 public:
  Splitter(STR text, STR delimiters) : text_(text), delimiters_(delimiters) {
    single_ = !delimiters.empty() && character_length(delimiters, 0) == delimiters.size();
    marks_make_null_ = delimiters.size() == 1 && static_cast<unsigned char>(delimiters[0]) >= mark::lowest;
  }
  bool done() const { return at_ >= text_.size(); }
  bool marks_make_null() const { return marks_make_null_; }
  STR rest() const { return text_.substr(at_); }

  STR next() {
    const STR rest = text_.substr(at_);
    if (delimiters_.empty()) return take(character_length(rest, 0), 0);
    if (single_) {
      const std::size_t end = rest.find(delimiters_);
      if (end == STR::npos) return take(rest.size(), 0);
      return take(end, delimiters_.size());
    }
    // Runs alternate, data first: a run of other characters (empty where two different
    // delimiters meet or the text begins with one), then a run of one repeated delimiter.
    const bool data = data_next_;
    data_next_ = !data_next_;
    if (data) {
      std::size_t end = 0;
      while (end < rest.size() && !is_delimiter(rest.substr(end, character_length(rest, end)))) {
        end += character_length(rest, end);
      }
      return take(end, 0);
    }
    const std::size_t first = character_length(rest, 0);
    const STR repeated = rest.substr(0, first);
    std::size_t end = 0;
    while (rest.substr(end, first) == repeated) end += first;
    return take(end, 0);
  }

 private:
  bool is_delimiter(STR character) const {
    for (std::size_t i = 0; i < delimiters_.size(); i += character_length(delimiters_, i)) {
      if (delimiters_.substr(i, character_length(delimiters_, i)) == character) return true;
    }
    return false;
  }
  STR take(std::size_t length, std::size_t skipped) {
    const STR part = text_.substr(at_, length);
    at_ += length + skipped;
    return part;
  }

  STR text_;
  STR delimiters_;
  std::size_t at_ = 0;
  bool single_ = false;
  bool marks_make_null_ = false;
  bool data_next_ = true;
};

}  // namespace

void op_matparse() {
  const LoadedText text = text_not_null(next_operand());
  const LoadedText delimiters = text_not_null(next_operand());
  int first = integer_not_null(next_operand());
  int last = integer_not_null(next_operand());
  const Matrix m(next_operand());
  const int n = m.size();
  if (first <= 0) first = 1;
  if (last <= 0 || last > n) last = n;
  inmat_count = 0;
  if (last < first || first > n) return;

  Splitter splitter(text, delimiters);
  int i = first;
  for (; i <= last && !splitter.done(); ++i) {
    assign_part(m.element(i), splitter.next(), splitter.marks_make_null());
    ++inmat_count;
  }
  for (; i <= n; ++i) store_text_result(m.element(i), STR());
  if (splitter.done()) {
    if (m.has_zero()) store_text_result(m.zero(), STR());
    return;
  }
  inmat_count = 0;
  if (m.has_zero()) return assign_part(m.zero(), splitter.rest(), splitter.marks_make_null());
  // A matrix operand keeps the rest in its last element, after its own text and a delimiter.
  VAR& overflow = m.element(n);
  std::string joined = string_coercion(overflow).take();
  joined += delimiters.view().substr(0, character_length(delimiters, 0));
  joined += splitter.rest();
  store_text_result(overflow, std::move(joined));
}

namespace {

bool empty_or_unassigned(const VAR& v) {
  return v.type() == VarType::unassigned || (v.is_string() && v.string().empty());
}

// An element's part of MATBUILD's text: a number becomes a string in the matrix too.
void append_element(std::string& text, VAR& element) {
  switch (element.type()) {
    case VarType::unassigned: return;
    case VarType::null: text += static_cast<char>(settings().null_byte); return;
    case VarType::number:
    case VarType::integer: store_text_result(element, string_coercion(element).take()); break;
    default: break;
  }
  text += string_coercion(element).view();
}

}  // namespace

void op_matbuild() {
  VAR& matrix = next_operand();
  if (matrix.type() == VarType::null) null_operand_refused();
  const Matrix m(matrix);
  int first = integer_not_null(next_operand());
  int last = integer_not_null(next_operand());
  const LoadedText delimiter = text_not_null(next_operand());
  VAR& out = next_operand();
  const int n = m.size();
  if (first <= 0) first = 1;
  bool with_zero = false;
  if (last <= 0 || last > n) {
    last = n;
    with_zero = m.has_zero() && !empty_or_unassigned(m.zero()) && m.zero().type() != VarType::null;
  }
  if (last < first || first > n) return;
  if (!with_zero) {
    while (last >= first && empty_or_unassigned(m.element(last))) --last;
  }
  std::string text;
  for (int i = first; i <= last; ++i) {
    if (i > first) text += delimiter.view();
    append_element(text, m.element(i));
  }
  if (with_zero) {
    text += delimiter.view();
    append_element(text, m.zero());
  }
  store_text_result(out, std::move(text));
}

}  // namespace kestrune
