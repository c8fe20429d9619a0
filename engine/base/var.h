#pragma once
// VAR: the value of every program variable, array element, constant and temporary.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
  sql_handle = 13,
  http = 14,
  socket = 15,
  security_context = 16,
  dom_document = 17,
  dom_node = 18,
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

/// What a handle value (a file, a select list, a socket, ...) must offer. Each kind is defined on
/// the floor that owns it; VAR only copies and releases it through this interface.
class VarHandle {
 public:
  virtual ~VarHandle() = default;
  /// The handle that a copy of a VAR holding `self` gets: `self` again for a shared handle, a
  /// new one for a handle that is copied deeply. Raises a fatal error when it cannot be copied.
  virtual std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const = 0;
  /// Called when one holder lets go of the handle (it may still be held by other copies).
  virtual void release() {}
  /// The value as text, for the kinds that have one (a subroutine gives its name).
  virtual std::optional<std::string> text() const { return std::nullopt; }
};

/// A dimensioned array: rows x columns elements, plus element 0.
struct VarArray {
  int rows = 0;
  int columns = 0;
  std::vector<VAR> elements;
};

/// A value. Releases what it holds. Its string keeps spare capacity, its field cache and its
/// REMOVE position, so appending and walking cost no copy.
class VAR {
 public:
  VAR() = default;
  ~VAR() { release(); }
  VAR(const VAR& other) { copy_from(other); }
  VAR& operator=(const VAR& other);
  VAR(VAR&& other) noexcept;
  VAR& operator=(VAR&& other) noexcept;

  static VAR of_number(double value);
  static VAR of_integer(std::int32_t value);
  static VAR of_string(STR value);
  static VAR of_null();

  VarType type() const { return type_; }
  bool is_string() const { return type_ == VarType::string; }

  // Stores release the old value first, clear the reuse flag and set the assigned mark.
  void store_number(double value);
  void store_integer(std::int32_t value);
  void store_string(STR value);
  void store_string(std::string&& value);
  void store_null();
  void store_handle(VarType type, std::shared_ptr<VarHandle> handle);
  void store_array(int rows, int columns);

  /// Releases what the value holds; the type becomes unassigned. An array element keeps its mark.
  void release();

  double number() const { return number_; }
  std::int32_t integer() const { return integer_; }
  /// The string of a string value; empty for any other type.
  STR string() const { return string_; }
  /// The string itself, for operations that change it in place. Clears the field cache.
  std::string& mutable_string();
  const std::shared_ptr<VarHandle>& handle() const { return handle_; }
  VarArray* array() const { return array_.get(); }

  FieldCache& field_cache() { return cache_; }
  std::size_t& remove_position() { return remove_position_; }

  bool assigned_mark() const { return assigned_; }
  bool reuse() const { return reuse_; }
  void set_reuse(bool on) { reuse_ = on; }
  /// An unassigned element of a dimensioned array.
  bool is_array_element() const { return array_element_; }
  void mark_array_element() { array_element_ = true; }

 private:
  void copy_from(const VAR& other);
  void begin_store(VarType type);

  VarType type_ = VarType::unassigned;
  bool assigned_ = false;
  bool reuse_ = false;
  bool array_element_ = false;
  double number_ = 0;
  std::int32_t integer_ = 0;
  std::string string_;
  FieldCache cache_;
  std::size_t remove_position_ = 0;
  std::shared_ptr<VarHandle> handle_;
  std::unique_ptr<VarArray> array_;
};

}  // namespace kestrune
