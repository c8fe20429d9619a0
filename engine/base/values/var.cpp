#include "base/values/var.h"

#include <utility>

#include "base/messages/fatal.h"
#include "base/msg.h"

namespace kestrune {
namespace {

// How each type is copied and released.
enum class CopyRule {
  payload,       // the number, integer or reference is copied
  string,        // a new copy of the bytes, with the cache and REMOVE position
  handle,        // the handle decides: shared or deep
  not_copyable,  // fatal error 40015
};

struct TypeRule {
  VarType type;
  CopyRule copy;
  bool releases_handle;  // a release tells the handle
};

constexpr TypeRule type_rules[] = {
    {VarType::unassigned, CopyRule::payload, false}, {VarType::number, CopyRule::payload, false},
    {VarType::string, CopyRule::string, false},      {VarType::file, CopyRule::handle, true},
    {VarType::select, CopyRule::handle, true},       {VarType::array, CopyRule::not_copyable, false},
    {VarType::seqfile, CopyRule::handle, true},      {VarType::subroutine, CopyRule::handle, true},
    {VarType::matrix_ref, CopyRule::payload, false}, {VarType::integer, CopyRule::payload, false},
    {VarType::gci, CopyRule::not_copyable, false},   {VarType::null, CopyRule::payload, false},
    {VarType::SqlHandle, CopyRule::handle, true},    {VarType::http, CopyRule::handle, true},
    {VarType::socket, CopyRule::handle, true},       {VarType::security_context, CopyRule::handle, true},
    {VarType::dom_handle, CopyRule::handle, true},   {VarType::xml_map, CopyRule::handle, true},
    {VarType::soap_request, CopyRule::handle, true}, {VarType::messaging_session, CopyRule::handle, true},
};

const TypeRule* rule_of(VarType type) {
  for (const TypeRule& rule : type_rules)
    if (rule.type == type) return &rule;
  return nullptr;
}

// The types whose copy is their payload or their string.
bool copied_plainly(VarType type) {
  switch (type) {
    case VarType::unassigned:
    case VarType::number:
    case VarType::string:
    case VarType::matrix_ref:
    case VarType::integer:
    case VarType::null: return true;
    default: return false;
  }
}

}  // namespace

VAR& VAR::operator=(const VAR& other) {
  if (this == &other) return *this;
  // A value that holds no array or handle cannot hold the source: a number or a string is
  // copied straight in, and the string into this value's own buffer.
  if (handle_ == nullptr && array_ == nullptr && copied_plainly(other.type_)) {
    const bool unassigned = other.type_ == VarType::unassigned;
    if (other.type_ == VarType::string) {
      string_.assign(other.string_);
      cache_ = other.cache_;
      remove_position_ = other.remove_position_;
      number_ = 0;
      integer_ = 0;
      matrix_ = {};
    } else {
      string_.clear();
      cache_ = {};
      remove_position_ = 0;
      number_ = unassigned ? 0 : other.number_;
      integer_ = unassigned ? 0 : other.integer_;
      matrix_ = unassigned ? MatrixRef{} : other.matrix_;
    }
    if (unassigned && other.array_element_) array_element_ = true;
    type_ = other.type_;
    assigned_ = !unassigned;
    reuse_ = false;
    handle_closed_ = false;
    return *this;
  }
  VAR copy(other);  // copy first: the source may be part of what this value holds
  *this = std::move(copy);
  return *this;
}

VAR::VAR(VAR&& other) noexcept
    : type_(std::exchange(other.type_, VarType::unassigned)),
      assigned_(other.assigned_),
      reuse_(std::exchange(other.reuse_, false)),
      array_element_(other.array_element_),
      handle_closed_(std::exchange(other.handle_closed_, false)),
      number_(other.number_),
      integer_(other.integer_),
      string_(std::move(other.string_)),
      cache_(std::exchange(other.cache_, {})),
      remove_position_(std::exchange(other.remove_position_, 0)),
      handle_(std::move(other.handle_)),
      array_(std::move(other.array_)),
      matrix_(std::exchange(other.matrix_, {})) {}

VAR& VAR::operator=(VAR&& other) noexcept {
  if (this != &other) {
    release();
    type_ = std::exchange(other.type_, VarType::unassigned);
    assigned_ = other.assigned_;
    reuse_ = std::exchange(other.reuse_, false);
    array_element_ = array_element_ || other.array_element_;
    handle_closed_ = std::exchange(other.handle_closed_, false);
    number_ = other.number_;
    integer_ = other.integer_;
    string_ = std::move(other.string_);
    cache_ = std::exchange(other.cache_, {});
    remove_position_ = std::exchange(other.remove_position_, 0);
    handle_ = std::move(other.handle_);
    array_ = std::move(other.array_);
    matrix_ = std::exchange(other.matrix_, {});
  }
  return *this;
}

VAR VAR::of_number(double value) {
  VAR v;
  v.store_number(value);
  return v;
}

VAR VAR::of_integer(std::int32_t value) {
  VAR v;
  v.store_integer(value);
  return v;
}

VAR VAR::of_string(STR value) {
  VAR v;
  v.store_string(value);
  return v;
}

VAR VAR::of_null() {
  VAR v;
  v.store_null();
  return v;
}

void VAR::store_string(STR value) {
  if (type_ == VarType::string && !value.empty() && value.data() >= string_.data() &&
      value.data() < string_.data() + string_.capacity()) {
    std::string copy(value);  // a view of this very string: copy before replacing it
    store_string(std::move(copy));
    return;
  }
  begin_store(VarType::string);
  string_.append(value);  // the release left the string empty, with its room
}

void VAR::store_string(std::string&& value) {
  begin_store(VarType::string);
  string_ = std::move(value);
}

void VAR::store_null() { begin_store(VarType::null); }

void VAR::store_handle(VarType type, std::shared_ptr<VarHandle> handle) {
  begin_store(type);
  handle_ = std::move(handle);
}

void VAR::store_array(int rows, int columns) {
  begin_store(VarType::array);
  array_ = std::make_unique<VarArray>();
  array_->rows = rows;
  array_->columns = columns;
  const long count = rows >= 0 && columns >= 0 ? static_cast<long>(rows) * columns + 1 : 1;
  array_->elements.resize(static_cast<std::size_t>(count));
  for (VAR& element : array_->elements) element.mark_array_element();
}

void VAR::store_matrix_ref(const MatrixRef& ref) {
  begin_store(VarType::matrix_ref);
  matrix_ = ref;
}

std::string& VAR::mutable_string() {
  cache_ = {};
  return string_;
}

void VAR::release_held(VarType old, bool closed) {
  array_.reset();
  if (handle_ == nullptr) return;
  const TypeRule* rule = rule_of(old);
  if (rule != nullptr && rule->releases_handle && !closed) handle_->release();
  handle_.reset();
}

void VAR::copy_from(const VAR& other) {
  type_ = VarType::unassigned;
  reuse_ = false;
  handle_closed_ = false;
  if (other.type_ == VarType::unassigned) {
    if (other.array_element_) array_element_ = true;
    return;
  }
  const TypeRule* rule = rule_of(other.type_);
  if (rule == nullptr || rule->copy == CopyRule::not_copyable)
    fatal(msg::value_not_copyable, static_cast<int>(other.type_));
  switch (rule->copy) {
    case CopyRule::payload:
      number_ = other.number_;
      integer_ = other.integer_;
      matrix_ = other.matrix_;
      break;
    case CopyRule::string:
      string_ = other.string_;
      cache_ = other.cache_;
      remove_position_ = other.remove_position_;
      break;
    case CopyRule::handle:
      if (!other.handle_) fatal(msg::value_not_copyable, static_cast<int>(other.type_));
      // A socket closed through the source is shared as it is, without a new reference.
      handle_closed_ = other.handle_closed_;
      handle_ = handle_closed_ ? other.handle_ : other.handle_->copy(other.handle_);
      break;
    case CopyRule::not_copyable: break;
  }
  type_ = other.type_;
  assigned_ = true;
}

}  // namespace kestrune
