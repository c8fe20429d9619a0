// The RPC functions of programs: rpcconnect, rpccall and rpcdisconnect over the engine's RPC
// library, each leaving the library's status in STATUS(); pcdriver is refused. Library failures
// do not stop the program: they are the function's value 0 and the status. An operand of the
// wrong kind, the null value among them, stops it with 40022; an array too small for the call
// with 40005. Texts made for a call are owned by it, so a fatal error frees them.

#include <deque>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/values/var.h"
#include "interp/machine/frame.h"
#include "interp/machine/registers.h"
#include "rpc/connection.h"
#include "rpc/status.h"

namespace kestrune {
namespace {

[[noreturn]] void unusable(const VAR& value) {
  fatal(msg::value_has_no_text, static_cast<int>(value.type()));
}

LoadedText text_operand(const VAR& value) {
  if (value.type() == VarType::null) unusable(value);
  return string_coercion(value);
}

std::int32_t integer_operand(const VAR& value) {
  if (value.type() == VarType::null) unusable(value);
  return integer_coercion(value);
}

double number_operand(const VAR& value) {
  if (value.type() == VarType::null) unusable(value);
  return float_coercion(value);
}

// An array operand read as rows of a value column and a type column. A dimensioned array's
// rows are numbered from its element 1 and its element 0 takes what does not fit; a matrix
// operand has no element 0 and keeps its last element for that.
class Rows {
 public:
  explicit Rows(VAR& operand) {
    if (operand.type() == VarType::array && operand.array() != nullptr) {
      VarArray& array = *operand.array();
      first_ = array.elements.data() + 1;
      overflow_ = array.elements.data();
      rows_ = array.rows;
      columns_ = array.columns;
      dimensioned_ = true;
    } else if (operand.type() == VarType::matrix_ref && operand.matrix_ref().first != nullptr) {
      const MatrixRef& ref = operand.matrix_ref();
      first_ = ref.first;
      rows_ = ref.rows;
      columns_ = ref.columns;
      if (rows_ > 0 && columns_ > 0) overflow_ = first_ + (static_cast<std::size_t>(rows_) * columns_ - 1);
    } else {
      unusable(operand);
    }
  }
  bool has_two_columns() const { return columns_ >= 2; }
  /// The rows a request may take: a dimensioned array keeps one back.
  int argument_rows() const { return dimensioned_ ? rows_ - 1 : rows_; }
  /// The rows a reply fills: a matrix operand's last row holds the overflow element.
  int reply_rows() const { return dimensioned_ ? rows_ : rows_ - 1; }
  int columns() const { return columns_; }
  VAR& at(int row, int column) const {
    return first_[static_cast<std::size_t>(row - 1) * columns_ + (column - 1)];
  }
  VAR* overflow() const { return overflow_; }

 private:
  VAR* first_ = nullptr;
  VAR* overflow_ = nullptr;
  int rows_ = 0;
  int columns_ = 0;
  bool dimensioned_ = false;
};

// The request item of one argument row. Texts made for it are kept in `texts` for the call.
RpcItem request_item(const Rows& arguments, int row, std::deque<LoadedText>& texts) {
  const VAR& value = arguments.at(row, 1);
  const std::int32_t type = integer_operand(arguments.at(row, 2));
  switch (type) {
    case 0: return RpcItem::of_integer(integer_operand(value));
    case 1: return RpcItem::of_number(number_operand(value));
    case 2: return RpcItem::of_string(texts.emplace_back(text_operand(value)).view());
    case 3: return RpcItem::of_binary(texts.emplace_back(text_operand(value)).view());
    default: fatal(msg::value_has_no_text, type);
  }
}

std::string item_text(const RpcItem& item) {
  switch (item.type) {
    case RpcType::integer: return string_coercion(VAR::of_integer(item.integer)).take();
    case RpcType::number: return string_coercion(VAR::of_number(item.number)).take();
    case RpcType::string:
    case RpcType::binary: break;
  }
  return std::string(item.bytes);
}

void store_item(const RpcItem& item, VAR& out) {
  switch (item.type) {
    case RpcType::integer: out.store_integer(item.integer); return;
    case RpcType::number: out.store_number(item.number); return;
    case RpcType::string:
    case RpcType::binary: out.store_string(item.bytes); return;
  }
}

void empty_row(const Rows& rows, int row, int from_column) {
  for (int column = from_column; column <= rows.columns(); ++column) rows.at(row, column).store_string(STR());
}

// Reply item i goes into row i + 1 while rows are left; the rest are joined into the overflow
// text, each as a field mark, its value, a value mark and its type code.
void spread_reply(const RpcItems& reply, const Rows& rows) {
  const int filled = rows.reply_rows();
  std::string overflow;
  int row = 0;
  for (const RpcItem& item : reply) {
    if (row < filled) {
      ++row;
      store_item(item, rows.at(row, 1));
      rows.at(row, 2).store_integer(static_cast<int>(item.type));
      empty_row(rows, row, 3);
      continue;
    }
    overflow += '\xFE';
    overflow += item_text(item);
    overflow += '\xFD';
    overflow += std::to_string(static_cast<int>(item.type));
  }
  for (++row; row <= filled; ++row) empty_row(rows, row, 1);
  if (VAR* element = rows.overflow()) element->store_string(std::move(overflow));
}

void connection_gone(int connection) {
  (void)rpc_close(connection);
  rpc_mark_hosts_closed(connection);
}

}  // namespace

void op_pcdriver() { fatal(msg::opcode_refused, static_cast<int>(opword)); }

// rpcconnect(host, service): the connection, or 0 with the library's status.
void op_rpcconnect() {
  const LoadedText host = text_operand(next_operand());
  const LoadedText service = text_operand(next_operand());
  VAR& value = next_operand();
  status_value = 0;
  int status = rpc_initialise();
  const int connection = status == 0 ? rpc_open(host.view(), service.view(), status) : 0;
  store_integer_result(value, connection);
  status_value = connection != 0 ? 0 : status;
}

// rpccall(connection, procedure, count, arguments, reply count, replies): 1 when the call
// succeeded, else 0.
void op_rpccall() {
  const std::int32_t connection = integer_operand(next_operand());
  const LoadedText procedure = text_operand(next_operand());
  const std::int32_t count = integer_operand(next_operand());
  VAR& argument_array = next_operand();
  VAR& reply_count = next_operand();
  VAR& reply_array = next_operand();
  VAR& value = next_operand();
  status_value = 0;
  const Rows arguments(argument_array);
  const Rows replies(reply_array);
  if (!arguments.has_two_columns() || !replies.has_two_columns() || count < 0 ||
      count > arguments.argument_rows())
    fatal(msg::rpc_array_too_small);

  std::deque<LoadedText> texts;
  RpcItems request;
  request.reserve(static_cast<std::size_t>(count));
  for (int row = 1; row <= count; ++row) request.push_back(request_item(arguments, row, texts));

  RpcItems reply;
  const int status = rpc_call(connection, procedure.view(), request, reply);
  if (status == rpc_status::connection_lost) connection_gone(connection);
  spread_reply(reply, replies);
  store_integer_result(reply_count, static_cast<int>(reply.size()));
  store_integer_result(value, status == 0 ? 1 : 0);
  status_value = status;
}

// rpcdisconnect(connection): 1 when the close succeeded, else 0.
void op_rpcdisconnect() {
  const std::int32_t connection = integer_operand(next_operand());
  VAR& value = next_operand();
  status_value = 0;
  const int status = rpc_close(connection);
  rpc_mark_hosts_closed(connection);
  store_integer_result(value, status == 0 ? 1 : 0);
  status_value = status;
}

}  // namespace kestrune
