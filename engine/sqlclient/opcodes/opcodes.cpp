// The SQL client functions of programs: each handler reads its operands, calls one client
// operation and stores its outputs, the status last. A handle operand that holds no handle gives
// status -2 and the other operands are passed over. A bound column or parameter keeps the
// address of its variable: the binding is let go when the variable's level ends.

#include <algorithm>
#include <list>
#include <memory>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "interp/machine/frame.h"
#include "interp/machine/level.h"
#include "interp/machine/program.h"
#include "interp/machine/registers.h"
#include "sqlapi/calls/pointers.h"
#include "sqlclient/connect.h"
#include "sqlclient/diagnostics.h"
#include "sqlclient/opcodes/values.h"
#include "sqlclient/statement.h"
#include "sqlclient/transact.h"
#include "txn/transaction.h"

namespace kestrune {

namespace {

// A dictionary expression must not run SQL while a query reads it.
void refuse_in_expression() {
  if (Domain && Domain->program->is_itype) fatal(msg::itype_ran_sentence);
}

template <class T>
T* handle_as(const VAR& operand, HandleTag tag) {
  SqlHandle* handle = handle_of(operand);
  if (!handle || handle->tag != tag) return nullptr;
  return static_cast<T*>(handle);
}

// The handle operand; null (with the remaining operands and the status written) when the
// variable holds none. `rest` is the number of operand words after it, the status last.
template <class T>
T* read_handle(HandleTag tag, int rest) {
  const VAR& operand = next_operand();
  if (operand.type() == VarType::SqlHandle) {
    if (T* handle = handle_as<T>(operand, tag)) return handle;
  }
  skip_operands(rest - 1);
  store_integer_result(next_operand(), sql_rc::invalid_handle);
  return nullptr;
}

std::int32_t read_integer() { return integer_coercion(next_operand()); }

std::string read_text() {
  const VAR& operand = next_operand();
  if (operand.type() == VarType::null) fatal(msg::value_has_no_text, static_cast<int>(VarType::null));
  return string_coercion(operand).take();
}

void status(int result) { store_integer_result(next_operand(), result); }

// Registers a binding of `variable` with the level that owns it, so that the level's end lets
// it go; the statement's own rebinding or reset lets go of it earlier.
struct VariableBinding {
  std::weak_ptr<SqlHandle> statement;
  bool column;
  VAR* variable;
};

void unbind(const VariableBinding& b) {
  const std::shared_ptr<SqlHandle> held = b.statement.lock();
  if (!held || held->tag != HandleTag::statement) return;
  (void)sql_stmt_unbind(static_cast<SQLSTMT&>(*held), b.column ? BindList::columns : BindList::params,
                        b.variable, false);
}

// The level whose variable table holds `variable` as one of its own locals, or the running one.
Level* owner_of(VAR* variable) {
  for (Level* level = Domain; level; level = level->caller)
    if (!level->locals.empty() && variable >= level->locals.data() &&
        variable < level->locals.data() + level->locals.size())
      return level;
  return Domain;
}

// A binding's place in its level's list: a rebinding or a reset of the statement takes it out.
struct BindingNode {
  Level* level;
  std::list<std::function<void()>>::iterator at;
};

void release_binding(void* argument) {
  auto* node = static_cast<BindingNode*>(argument);
  // The node belongs to the list entry: nothing of it is read after the erase.
  node->level->bindings.erase(node->at);
}

void register_binding(SQLSTMT& statement, bool column, int number, VAR* variable) {
  Level* level = owner_of(variable);
  if (!level) return;
  const VariableBinding b{statement.shared_from_this(), column, variable};
  auto node = std::make_shared<BindingNode>();
  node->level = level;
  node->at = level->bindings.insert(level->bindings.end(), [b, node] { unbind(b); });
  // The level's end lets go of the binding without asking the statement to release it again.
  if (column) {
    for (SQLCOLUMN& c : statement.columns)
      if (c.number == number) c.release = release_binding, c.release_argument = node.get();
  } else {
    for (SQLPARAM& p : statement.params)
      if (p.number == number) p.release = release_binding, p.release_argument = node.get();
  }
}

constexpr int name_buffer = 132, attribute_buffer = 133, error_buffer = 2048, cursor_buffer = 19,
              info_buffer = 512;

}  // namespace

void op_sqlallocenv() {
  refuse_in_expression();
  sql_server_pointers_init();
  VAR& out = next_operand();
  std::shared_ptr<SQLENV> environment;
  status(ZESQLAllocEnv(environment, &out));
}

void op_sqlallocconnect() {
  refuse_in_expression();
  auto* environment = read_handle<SQLENV>(HandleTag::environment, 2);
  if (!environment) return;
  VAR& out = next_operand();
  std::shared_ptr<SQLCONN> connection;
  VAR made;
  const int result = ZESQLAllocConnect(environment, connection, &made);
  if (result == 0 || result == 1) out = made;
  status(result);
}

void op_sqlallocstmt() {
  refuse_in_expression();
  auto* connection = read_handle<SQLCONN>(HandleTag::connection, 2);
  if (!connection) return;
  VAR& out = next_operand();
  std::shared_ptr<SQLSTMT> statement;
  VAR made;
  const int result = ZESQLAllocStmt(connection, statement, &made);
  if (result == 0 || result == 1) out = made;
  status(result);
}

void op_sqlbindcol() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 4);
  if (!statement) return;
  const int column = read_integer();
  const int client_type = read_integer();
  VAR* variable = &next_operand();
  static constexpr int types[] = {1, 99, 101, 102, 103, -2};
  if (std::find(std::begin(types), std::end(types), client_type) == std::end(types)) {
    statement->last.clear();
    return status(sql_post_error(statement->last, "S1003", "ODB930028"));
  }
  const int result = ZESQLBindCol(statement, column, client_type, variable);
  if (result == 0 || result == 1) register_binding(*statement, true, column, variable);
  status(result);
}

void op_sqlcancel() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 1);
  if (!statement) return;
  status(ZESQLCancel(statement, nullptr));
}

void op_sqlcolattributes() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 5);
  if (!statement) return;
  const int column = read_integer();
  const int attribute = read_integer();
  VAR& text_out = next_operand();
  VAR& number_out = next_operand();
  std::string text;
  std::int32_t number = 0;
  const int result = ZESQLColAttributes(statement, column, attribute, &text, attribute_buffer, &number);
  if (result == 0 || result == 1) {
    store_text_result(text_out, std::move(text));
    store_integer_result(number_out, number);
  }
  status(result);
}

void op_sqlconnect() {
  refuse_in_expression();
  auto* connection = read_handle<SQLCONN>(HandleTag::connection, 4);
  if (!connection) return;
  const std::string source = read_text();
  const std::string user = read_text();
  const std::string password = read_text();
  status(ZESQLConnect(connection, source, user, password));
}

void op_sqldescribecol() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 7);
  if (!statement) return;
  const int column = read_integer();
  VAR* outs[5];
  for (VAR*& out : outs) out = &next_operand();
  ColumnDescription described;
  const int result = ZESQLDescribeCol(statement, column, &described, name_buffer);
  if (result == 0 || result == 1) {
    store_text_result(*outs[0], std::move(described.name));
    store_integer_result(*outs[1], described.sql_type);
    store_integer_result(*outs[2], described.precision);
    store_integer_result(*outs[3], described.scale);
    store_integer_result(*outs[4], static_cast<std::uint16_t>(described.nullable));
  }
  status(result);
}

void op_sqldisconnect() {
  refuse_in_expression();
  auto* connection = read_handle<SQLCONN>(HandleTag::connection, 1);
  if (!connection) return;
  status(ZESQLDisconnect(connection));
}

void op_sqlerror() {
  refuse_in_expression();
  SqlHandle* handles[3] = {};
  static constexpr HandleTag kinds[] = {HandleTag::environment, HandleTag::connection, HandleTag::statement};
  bool refused = false;
  for (int i = 0; i < 3; ++i) {
    const VAR& operand = next_operand();
    if (operand.type() == VarType::SqlHandle) {
      handles[i] = handle_of(operand);
      if (!handles[i] || handles[i]->tag != kinds[i]) refused = true;
    } else if (integer_coercion(operand) != -1) {
      refused = true;
    }
  }
  VAR& state_out = next_operand();
  VAR& native_out = next_operand();
  VAR& text_out = next_operand();
  if (refused) return status(sql_rc::invalid_handle);
  std::string state, text;
  int native = 0;
  const int result = ZESQLError(static_cast<SQLENV*>(handles[0]), static_cast<SQLCONN*>(handles[1]),
                                static_cast<SQLSTMT*>(handles[2]), state, native, text, error_buffer, 0);
  if (result != sql_rc::invalid_handle) {
    store_text_result(state_out, std::move(state));
    store_integer_result(native_out, native);
    store_text_result(text_out, std::move(text));
  }
  status(result);
}

namespace {

// The isolation level the connection's next transaction takes: that of the engine's.
void take_isolation(SQLSTMT& statement) {
  const std::shared_ptr<SQLCONN> connection = statement.connection.lock();
  if (!connection) return;
  if ((connection->mode & conn_mode::kestrune) && connection->own_transactions) return;
  connection->next_isolation = TX_active ? TX_active->isolation : tx_process_isolation();
}

}  // namespace

void op_sqlexecdirect() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 2);
  if (!statement) return;
  const std::string text = read_text();
  take_isolation(*statement);
  status(ZESQLExecDirect(statement, text, sqlc_param_to_sql, sqlc_column_to_var));
}

void op_sqlexecute() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 1);
  if (!statement) return;
  take_isolation(*statement);
  status(ZESQLExecute(statement, sqlc_param_to_sql, sqlc_column_to_var));
}

void op_sqlfetch() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 1);
  if (!statement) return;
  status(ZESQLFetch(statement, sqlc_column_to_var));
}

void op_sqlfreeconnect() {
  refuse_in_expression();
  VAR& operand = next_operand();
  auto* connection = handle_as<SQLCONN>(operand, HandleTag::connection);
  if (!connection) return status(sql_rc::invalid_handle);
  status(ZESQLFreeConnect(connection, &operand));
}

void op_sqlfreeenv() {
  refuse_in_expression();
  VAR& operand = next_operand();
  auto* environment = handle_as<SQLENV>(operand, HandleTag::environment);
  if (!environment) return status(sql_rc::invalid_handle);
  status(ZESQLFreeEnv(environment, &operand));
}

void op_sqlfreestmt() {
  refuse_in_expression();
  VAR& operand = next_operand();
  auto* statement = handle_as<SQLSTMT>(operand, HandleTag::statement);
  if (!statement) {
    skip_operands(1);
    return status(sql_rc::invalid_handle);
  }
  const int option = read_integer();
  status(ZESQLFreeStmt(statement, option, &operand));
}

void op_sqlgetcursorname() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 2);
  if (!statement) return;
  VAR& out = next_operand();
  std::string name;
  const int result = ZESQLGetCursorName(statement, name, cursor_buffer);
  if (result == 0 || result == 1) store_text_result(out, std::move(name));
  status(result);
}

void op_sqlnumresultcols() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 2);
  if (!statement) return;
  VAR& out = next_operand();
  int count = 0;
  const int result = ZESQLNumResultCols(statement, &count);
  if (result == 0 || result == 1) store_integer_result(out, count);
  status(result);
}

void op_sqlprepare() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 2);
  if (!statement) return;
  const std::string text = read_text();
  status(ZESQLPrepare(statement, text));
}

void op_sqlrowcount() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 2);
  if (!statement) return;
  VAR& out = next_operand();
  std::int64_t count = 0;
  const int result = ZESQLRowCount(statement, &count);
  if (result == 0 || result == 1) store_integer_result(out, static_cast<std::int32_t>(count));
  status(result);
}

void op_sqlsetconnectoption() {
  refuse_in_expression();
  auto* connection = read_handle<SQLCONN>(HandleTag::connection, 3);
  if (!connection) return;
  const int option = read_integer();
  const VAR& value = next_operand();
  const bool text_option =
      (option >= 994 && option <= 996) || (option >= 1005 && option <= 1012) || option == 1019;
  if (text_option) {
    const bool absent = value.type() == VarType::null || value.type() == VarType::unassigned;
    const std::string text = absent ? std::string() : string_coercion(value).take();
    return status(
        ZESQLSetConnectOption(connection, option, 0, absent ? std::nullopt : std::optional<STR>(STR(text))));
  }
  if (value.type() == VarType::string) {
    // A text for a number option: the number it reads as, without a warning when it is none.
    const std::string text(value.string());
    const ParsedNumber parsed = stfori(text);
    const std::int32_t number = parsed.stop         ? 0
                                : parsed.is_integer ? parsed.integer
                                                    : static_cast<std::int32_t>(parsed.real);
    return status(ZESQLSetConnectOption(connection, option, number, STR(text)));
  }
  status(ZESQLSetConnectOption(connection, option, integer_coercion(value), std::nullopt));
}

void op_sqlsetcursorname() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 2);
  if (!statement) return;
  const std::string name = read_text();
  status(ZESQLSetCursorName(statement, name));
}

void op_sqlsetparam() {
  refuse_in_expression();
  const bool with_kind = opcode_variant();
  const int rest = with_kind ? 8 : 7;
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, rest);
  if (!statement) return;
  statement->last.clear();
  int remaining = rest - 1;  // operands still to read before the status
  const auto refuse = [&](const char* state, const char* id) {
    skip_operands(remaining);
    status(sql_post_error(statement->last, state, id));
  };
  const int number = read_integer();
  const int client_type = read_integer();
  const int sql_type = read_integer();
  remaining -= 3;
  if (client_type != 100 && client_type != 101 && client_type != 103 && client_type != -2)
    return refuse("S1003", "ODB930028");
  const std::shared_ptr<SQLCONN> connection = statement->connection.lock();
  const bool own_engine = connection && (connection->mode & conn_mode::kestrune);
  if (sql_type < -10 || sql_type > 12 || sql_type == 0 || (sql_type == 11 && own_engine))
    return refuse("S1003", "ODB930028");
  if ((client_type == 101 && sql_type != 9) || (client_type == 103 && sql_type != 10) ||
      (client_type == -2 && sql_type != -2 && sql_type != -3 && sql_type != -4))
    return refuse("07006", "ODB930005");
  const int precision = read_integer();
  const int scale = read_integer();
  VAR* variable = &next_operand();
  remaining -= 3;
  int kind = 1;
  if (with_kind) {
    kind = read_integer();
    --remaining;
    if (kind != 1 && kind != 2 && kind != 4) return refuse("S1003", "ODB930028");
  }
  const int result =
      ZESQLBindParameter(statement, number, kind, client_type, sql_type, precision, scale, variable);
  if (result == 0 || result == 1) register_binding(*statement, false, number, variable);
  status(result);
}

void op_sqlcolumns() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 5);
  if (!statement) return;
  std::string texts[4];
  for (std::string& text : texts) text = read_text();
  status(ZESQLColumns(statement, texts[0], texts[1], texts[2], texts[3]));
}

void op_sqlgetinfo() {
  refuse_in_expression();
  auto* connection = read_handle<SQLCONN>(HandleTag::connection, 3);
  if (!connection) return;
  const int type = read_integer();
  VAR& out = next_operand();
  std::string text;
  int kind = 0;
  std::int32_t number = 0;
  const int result = ZESQLGetInfo(connection, type, text, info_buffer, kind, number);
  if (result != 0) {
    store_integer_result(out, result);
    return status(result);
  }
  switch (kind) {
    case info_kind::text: store_text_result(out, std::move(text)); break;
    case info_kind::short_number: store_integer_result(out, static_cast<std::int16_t>(number)); break;
    case info_kind::long_number: store_float_result(out, static_cast<double>(number)); break;
    default: store_integer_result(out, sql_rc::invalid_handle); return status(sql_rc::invalid_handle);
  }
  status(result);
}

void op_sqlgettypeinfo() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 2);
  if (!statement) return;
  status(ZESQLGetTypeInfo(statement, read_integer()));
}

void op_sqlspecialcolumns() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 7);
  if (!statement) return;
  const int kind = read_integer();
  std::string texts[3];
  for (std::string& text : texts) text = read_text();
  const int scope = read_integer();
  const int nullable = read_integer();
  status(ZESQLSpecialColumns(statement, kind, texts[0], texts[1], texts[2], scope, nullable));
}

void op_sqlstatistics() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 6);
  if (!statement) return;
  std::string texts[3];
  for (std::string& text : texts) text = read_text();
  const int unique = read_integer();
  const int accuracy = read_integer();
  status(ZESQLStatistics(statement, texts[0], texts[1], texts[2], unique, accuracy));
}

void op_sqltables() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 5);
  if (!statement) return;
  std::string texts[4];
  for (std::string& text : texts) text = read_text();
  status(ZESQLTables(statement, texts[0], texts[1], texts[2], texts[3]));
}

void op_sqlparamoptions() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 3);
  if (!statement) return;
  const int option = read_integer();
  VAR& rows = next_writable_operand();
  if (option == 0) return status(ZESQLParamOptions(statement, integer_coercion(rows)));
  if (option == 1) {
    store_integer_result(rows, statement->param_row);
    return status(sql_rc::success);
  }
  statement->last.clear();
  status(sql_post_error(statement->last, "S1092", "ODB930033"));
}

void op_sqltransact() {
  refuse_in_expression();
  const VAR& first = next_operand();
  const VAR& second = next_operand();
  const int type = read_integer();
  auto* environment = handle_as<SQLENV>(first, HandleTag::environment);
  auto* connection = handle_as<SQLCONN>(second, HandleTag::connection);
  if (!environment || !connection) return status(sql_rc::invalid_handle);
  // A type that is neither commit nor rollback nor a begin is refused by the call with S1012.
  status(ZESQLTransact(environment, connection, static_cast<std::int16_t>(type), false));
}

void op_sqlnumparams() {
  refuse_in_expression();
  auto* statement = read_handle<SQLSTMT>(HandleTag::statement, 2);
  if (!statement) return;
  VAR& out = next_operand();
  int count = 0;
  const int result = ZESQLNumParams(statement, &count);
  if (result == 0 || result == 1) store_integer_result(out, count);
  status(result);
}

}  // namespace kestrune
