#pragma once
// VAR: the value of every program variable, array element, constant and temporary.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// The kind of value a VAR holds. The numbers are seen by programs and must not change.
enum class VarType : std::uint8_t {
  unassigned = 0,
  number = 1,
  string = 2,
  file = 4,
  select = 5,
  array = 6,
  seqfile = 7,
  subroutine = 8,
  matrix_ref = 9,
  integer = 10,
  gci = 11,
  null = 12,
  SqlHandle = 13,
  http = 14,
  socket = 15,
  security_context = 16,
  dom_handle = 17,  // an XML document or a node of one
  xml_map = 18,     // an XML map handle
  soap_request = 19,
  messaging_session = 20,
};

/// Where the field cache of a string stands: the number of a field whose first byte is at
/// `start` in the string, or field 0 for none. Dynamic-array operations read and update it.
struct FieldCache {
  int field = 0;
  std::size_t start = 0;
};

class VAR;

/// What a handle value must offer. Each kind is defined on the floor that owns it; VAR copies
/// and releases it only through this interface. What a copy and a release mean, by type:
///
/// | type | a copy of the VAR | a release |
/// |---|---|---|
/// | 4 file | shares the open file: its open count grows | closes it when no holder is left |
/// | 5 select list | a new list with the same ids and read position (a spill file is copied) | closes the
/// list | | 7 sequential file | a new descriptor, the file opened again at the same offset | closes it | | 8
/// subroutine | shares the loaded program; the copy refers to it too | drops the reference | | 13 SQL handle
/// | shares the handle; the copy is one more holder | the SQL layer's release | | 14 HTTP request, 19 SOAP
/// request, 16 security context, 20 messaging session | shares it: one more reference | drops one reference |
/// | 15 socket | shares it; one more reference unless closed through the source | drops one reference unless
/// closed through this VAR | | 17 DOM document, 18 DOM node | shares it: exactly one more reference | drops
/// that reference | | 11 external routine | cannot be copied | nothing |
///
/// `copy` returns the handle the copy holds: `self` for a shared kind, a new one for a deep copy.
class VarHandle {
 public:
  virtual ~VarHandle() = default;
  /// The handle that a copy of a VAR holding `self` gets. Raises a fatal error when it cannot
  /// be copied.
  virtual std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const = 0;
  /// Called when one holder lets go of the handle (it may still be held by other copies).
  virtual void release() {}
  /// The value as text, for the kinds that have one (a subroutine gives its name).
  virtual std::optional<std::string> text() const { return std::nullopt; }
  /// Makes the paths that the handle holds (an open file's, a spill file's) absolute against
  /// `dir`, before the process changes its directory. A kind that holds no path does nothing.
  virtual void make_paths_absolute(std::string_view dir) { (void)dir; }
  /// True when what the handle refers to has been closed through another holder (an XML
  /// document closed under its node handles): the VAR then reads as unassigned.
  virtual bool gone() const { return false; }
};

/// A dimensioned array: rows x columns elements, plus element 0.
struct VarArray {
  int rows = 0;
  int columns = 0;
  std::vector<VAR> elements;
};

/// A matrix operand: `rows` x `columns` elements from `first` on, with no element 0. It refers
/// to elements that another VAR owns.
struct MatrixRef {
  int rows = 0;
  int columns = 0;
  VAR* first = nullptr;
};

/// A string value and its field cache, for operations that change the string in place and keep
/// the cache right themselves.
struct StringEdit {
  std::string& text;
  FieldCache& cache;
};

/// A value. Releases what it holds. Its string keeps spare capacity, its field cache and its
/// REMOVE position, so appending and walking cost no copy.
class VAR {
 public:
  VAR() = default;
  ~VAR() { release(); }
  /// Copies by type: numbers and strings by value, handles as their kind says. Raises fatal
  /// error 40015 for a value that cannot be copied (an array, an external routine).
  VAR(const VAR& other) { copy_from(other); }
  VAR& operator=(const VAR& other);
  VAR(VAR&& other) noexcept;
  VAR& operator=(VAR&& other) noexcept;

  static VAR of_number(double value);
  static VAR of_integer(std::int32_t value);
  static VAR of_string(STR value);
  static VAR of_null();

  VarType type() const {
    if ((type_ == VarType::dom_handle || type_ == VarType::xml_map) && handle_ != nullptr && handle_->gone())
      return VarType::unassigned;
    return type_;
  }
  bool is_string() const { return type_ == VarType::string; }

  // Stores release the old value first (a store from a view of the old string copies it
  // before), clear the reuse flag and set the assigned mark.
  void store_number(double value) {
    begin_payload_store(VarType::number);
    number_ = value;
  }
  void store_integer(std::int32_t value) {
    begin_payload_store(VarType::integer);
    integer_ = value;
  }
  void store_string(STR value);
  void store_string(std::string&& value);
  void store_string(const char* value) { store_string(STR(value)); }
  void store_null();
  void store_handle(VarType type, std::shared_ptr<VarHandle> handle);
  void store_array(int rows, int columns);
  void store_matrix_ref(const MatrixRef& ref);

  /// Releases what the value holds; the type becomes unassigned. An array element keeps its mark.
  /// A string keeps its buffer's room for the next store.
  void release() {
    const VarType old = type_;
    type_ = VarType::unassigned;
    string_.clear();
    cache_ = {};
    remove_position_ = 0;
    matrix_ = {};
    const bool closed = handle_closed_;
    handle_closed_ = false;
    if (handle_ != nullptr || array_ != nullptr) release_held(old, closed);
  }

  double number() const { return number_; }
  std::int32_t integer() const { return integer_; }
  /// The string of a string value; empty for any other type.
  STR string() const { return string_; }
  /// The string itself, for operations that change it in place. Clears the field cache.
  std::string& mutable_string();
  /// The string with its cache, for dynamic-array operations that keep the cache right.
  StringEdit string_edit() { return StringEdit{string_, cache_}; }
  const std::shared_ptr<VarHandle>& handle() const { return handle_; }
  VarArray* array() const { return array_.get(); }
  const MatrixRef& matrix_ref() const { return matrix_; }

  FieldCache& field_cache() { return cache_; }
  const FieldCache& field_cache() const { return cache_; }
  std::size_t& remove_position() { return remove_position_; }

  bool assigned_mark() const { return assigned_; }
  bool reuse() const { return reuse_; }
  void set_reuse(bool on) { reuse_ = on; }
  /// An unassigned element of a dimensioned array.
  bool is_array_element() const { return array_element_; }
  void mark_array_element() { array_element_ = true; }
  /// A socket closed through this VAR: releasing it lets go of nothing more, and a copy shares
  /// it without taking a reference.
  bool handle_closed() const { return handle_closed_; }
  void set_handle_closed() { handle_closed_ = true; }

 private:
  void copy_from(const VAR& other);
  /// The part of `release` for an array or a handle.
  void release_held(VarType old, bool closed);
  void begin_store(VarType type) {
    release();
    type_ = type;
    reuse_ = false;
    assigned_ = true;
  }
  /// `begin_store` for a number: a value that holds only a payload has nothing to release, so
  /// the arithmetic's stores cost no call.
  void begin_payload_store(VarType type) {
    if (type_ != VarType::integer && type_ != VarType::number && type_ != VarType::unassigned) release();
    type_ = type;
    reuse_ = false;
    assigned_ = true;
  }

  VarType type_ = VarType::unassigned;
  bool assigned_ = false;
  bool reuse_ = false;
  bool array_element_ = false;
  bool handle_closed_ = false;
  double number_ = 0;
  std::int32_t integer_ = 0;
  std::string string_;
  FieldCache cache_;
  std::size_t remove_position_ = 0;
  std::shared_ptr<VarHandle> handle_;
  std::unique_ptr<VarArray> array_;
  MatrixRef matrix_;
};

// The exported store, copy and release functions, for hosts and external routines. Each store
// releases what the value held first.
inline void num_store(double number, VAR& value) { value.store_number(number); }
inline void int_store(std::int32_t integer, VAR& value) { value.store_integer(integer); }
/// Stores a copy of `text`.
inline void str_store(STR text, VAR& value) { value.store_string(text); }
/// Stores `text` itself: the value adopts the caller's buffer.
inline void str_store(std::string&& text, VAR& value) { value.store_string(std::move(text)); }
inline void var_set_null(VAR& value) { value.store_null(); }
/// Copies `source` into `destination`, releasing what the destination held.
inline void var_copy(const VAR& source, VAR& destination) { destination = source; }
inline void rel_var(VAR& value) { value.release(); }

/// The text of a value: a view of the variable's own string, or text made for this load (a
/// number's digits, a subroutine's name). `owned` says which; the text lives as long as this
/// object, and the view as long as the variable's string is unchanged.
class LoadedText {
 public:
  static LoadedText of_view(STR text, bool reuse) { return LoadedText(text, {}, false, reuse); }
  static LoadedText of_made(std::string text) { return LoadedText({}, std::move(text), true, false); }

  STR view() const { return owned_ ? STR(made_) : view_; }
  operator STR() const { return view(); }
  /// True when the text was made for this load rather than being the variable's own.
  bool owned() const { return owned_; }
  /// The variable's reuse flag: set only for a string value loaded with it.
  bool reuse() const { return reuse_; }
  /// The text as an owned string: moved out when made, else copied.
  std::string take() { return owned_ ? std::move(made_) : std::string(view_); }

 private:
  LoadedText(STR view, std::string made, bool owned, bool reuse)
      : view_(view), made_(std::move(made)), owned_(owned), reuse_(reuse) {}
  STR view_;
  std::string made_;
  bool owned_;
  bool reuse_;
};

/// The value as text. A number is shown at the current precision, an integer in decimal, a
/// subroutine by its name. Unassigned: warning 40024 and the empty string. A value with no text
/// form: fatal error 40022.
LoadedText str_load(const VAR& value);

/// The value as a number. A string is parsed; one that is not numeric gives warning 40024 and
/// 0 (the empty string gives 0 silently in the PI/Open flavour). Unassigned: warning 40023 and
/// 0. A value with no number form: fatal error 40022.
double num_load(const VAR& value);

/// Names the variables of the running program for warnings; the interpreter plugs one in.
class VariableNames {
 public:
  virtual ~VariableNames() = default;
  /// The name of `value` when it is a variable of the running program with symbols, else nothing.
  virtual std::optional<std::string> name_of(const VAR& value) const = 0;
};
void set_variable_names(const VariableNames* names);

/// Warns that `value` is unassigned: 40036 or 40037 with its name when the running program can
/// name it, else 40023 (number context) or 40024 (string context). The caller then uses 0 or
/// the empty string.
void var_unassigned_warning(const VAR& value, bool string_context);

/// The relations of `value_compare`; the numbers are the ones the language's operators use.
enum class Relation {
  equal = 1,
  not_equal = 2,
  less_or_equal = 3,
  less = 4,
  greater_or_equal = 5,
  greater = 6,
};

/// A locale's own comparison of two values, plugged in by national language support.
class LocaleCompare {
 public:
  virtual ~LocaleCompare() = default;
  struct Answer {
    int status;  // 0 answered, -1 not handled (the built-in comparison follows), other: failed
    bool holds;
  };
  virtual Answer compare(STR left, STR right, Relation relation, int precision) = 0;
};
void set_locale_compare(LocaleCompare* compare);

/// Whether `relation` holds between two values: 1 when it does, 0 when not (always 0 with the
/// null value on either side), -1 with warning 47075 when the locale's comparison failed.
/// Numbers and numeric strings compare as numbers, a difference too small to count being none;
/// with `at_printed_precision`, numbers that print alike are equal. Anything else compares as
/// text: equality by bytes, order by collation. With extended precision, long integer texts
/// compare exactly.
int value_compare(const VAR& left, const VAR& right, Relation relation, bool at_printed_precision = false);

}  // namespace kestrune
