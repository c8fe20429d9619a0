#include "base/var.h"

#include <utility>

#include "base/fatal.h"
#include "base/msg.h"

namespace kestrune {

VAR& VAR::operator=(const VAR& other) {
  if (this != &other) {
    VAR copy(other);  // copy first: the source may be part of what this value holds
    *this = std::move(copy);
  }
  return *this;
}

VAR::VAR(VAR&& other) noexcept
    : type_(std::exchange(other.type_, VarType::unassigned)),
      assigned_(other.assigned_),
      reuse_(std::exchange(other.reuse_, false)),
      array_element_(other.array_element_),
      number_(other.number_),
      integer_(other.integer_),
      string_(std::move(other.string_)),
      cache_(std::exchange(other.cache_, {})),
      remove_position_(std::exchange(other.remove_position_, 0)),
      handle_(std::move(other.handle_)),
      array_(std::move(other.array_)) {}

VAR& VAR::operator=(VAR&& other) noexcept {
  if (this != &other) {
    release();
    type_ = std::exchange(other.type_, VarType::unassigned);
    assigned_ = other.assigned_;
    reuse_ = std::exchange(other.reuse_, false);
    array_element_ = other.array_element_;
    number_ = other.number_;
    integer_ = other.integer_;
    string_ = std::move(other.string_);
    cache_ = std::exchange(other.cache_, {});
    remove_position_ = std::exchange(other.remove_position_, 0);
    handle_ = std::move(other.handle_);
    array_ = std::move(other.array_);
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

void VAR::begin_store(VarType type) {
  release();
  type_ = type;
  reuse_ = false;
  assigned_ = true;
}

void VAR::store_number(double value) {
  begin_store(VarType::number);
  number_ = value;
}

void VAR::store_integer(std::int32_t value) {
  begin_store(VarType::integer);
  integer_ = value;
}

void VAR::store_string(STR value) {
  if (type_ == VarType::string && value.data() >= string_.data() &&
      value.data() <= string_.data() + string_.size()) {
    string_ = std::string(value);  // a view of this very string: copy before replacing it
  } else {
    begin_store(VarType::string);
    string_.assign(value.data(), value.size());
  }
  type_ = VarType::string;
  reuse_ = false;
  assigned_ = true;
  cache_ = {};
  remove_position_ = 0;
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

std::string& VAR::mutable_string() {
  cache_ = {};
  return string_;
}

void VAR::release() {
  const VarType old = std::exchange(type_, VarType::unassigned);
  switch (old) {
    case VarType::string:
      string_.clear();
      cache_ = {};
      remove_position_ = 0;
      break;
    case VarType::array: array_.reset(); break;
    case VarType::unassigned:
    case VarType::number:
    case VarType::integer:
    case VarType::null:
    case VarType::gci: break;
    default:
      if (handle_) {
        handle_->release();
        handle_.reset();
      }
      break;
  }
}

void VAR::copy_from(const VAR& other) {
  type_ = VarType::unassigned;
  reuse_ = false;
  switch (other.type_) {
    case VarType::unassigned: array_element_ = other.array_element_; return;
    case VarType::number: number_ = other.number_; break;
    case VarType::integer: integer_ = other.integer_; break;
    case VarType::string:
      string_ = other.string_;
      cache_ = other.cache_;
      remove_position_ = other.remove_position_;
      break;
    case VarType::null: break;
    case VarType::array:
    case VarType::gci: fatal(msg::value_not_copyable, static_cast<int>(other.type_));
    default:
      if (!other.handle_) fatal(msg::value_not_copyable, static_cast<int>(other.type_));
      handle_ = other.handle_->copy(other.handle_);
      break;
  }
  type_ = other.type_;
  assigned_ = true;
}

}  // namespace kestrune
