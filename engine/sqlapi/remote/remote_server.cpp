#include "sqlapi/remote/remote_server.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "base/numbers/byte_order.h"
#include "os/process/identity.h"
#include "os/process_ids.h"
#include "rpc/connection.h"
#include "sqlapi/calls/calls.h"
#include "sqlapi/calls/server.h"
#include "sqlapi/calls/server_state.h"
#include "sqlapi/remote/remote_wire.h"

namespace kestrune {
namespace {

constexpr int not_logged_on = 80011;

RpcItem int_item(std::int64_t value) { return RpcItem::of_integer(static_cast<std::int32_t>(value)); }

using Types = std::vector<RpcType>;
constexpr RpcType I = RpcType::integer, S = RpcType::string, B = RpcType::binary;

bool has_shape(const RpcItems& request, const Types& shape) {
  if (request.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (!request[i].is(shape[i])) return false;
  return true;
}

// A bind: the cursor, the count n, then n binary values.
bool bind_shape(const RpcItems& request) {
  if (request.size() < 2 || !request[0].is(I) || !request[1].is(I)) return false;
  if (request[1].integer < 0 || static_cast<std::size_t>(request[1].integer) != request.size() - 2)
    return false;
  return std::all_of(request.begin() + 2, request.end(), [](const RpcItem& item) { return item.is(B); });
}

int short_of(const RpcItem& item) { return static_cast<std::int16_t>(item.integer); }

std::string big_endian_words(std::span<const std::uint32_t> words) {
  std::string out;
  out.reserve(words.size() * 4);
  for (std::uint32_t word : words) append_big_endian(out, word);
  return out;
}

}  // namespace

// What one procedure is: the shape of its request, how its reply looks when refused, and its work.
struct SqlRemoteProcedure {
  SqlrpcProc number;
  std::function<bool(const RpcItems&)> check;
  Types reply;  // the reply's shape, item 0 the status
  std::function<void(const RpcItems&, RpcReplies&)> work;
};

namespace {

using Procedure = SqlRemoteProcedure;

void refuse(const Procedure& p, int status, RpcReplies& reply) {
  reply.items.clear();
  for (std::size_t i = 0; i < p.reply.size(); ++i)
    reply.items.push_back(p.reply[i] == I ? int_item(i == 0 ? status : 0) : RpcItem{p.reply[i], 0, 0, {}});
}

std::optional<STR> optional_text(const RpcItem& item) {
  if (item.bytes.empty()) return std::nullopt;
  return item.bytes;
}

void log_on(const RpcItems& r, RpcReplies& reply, bool& logged_on) {
  std::string password(r[1].bytes);
  std::int16_t key = 0;
  int error = 0, pid = 0, version = 0;
  LS_SQLogon(sql_remote_caller, r[0].bytes,
             optional_text(r[1]).has_value() ? std::optional<STR>(password) : std::nullopt,
             optional_text(r[2]), key, r[3].integer, error, pid, version, r[5].integer);
  std::fill(password.begin(), password.end(), '\0');
  if (error == 0 && !logged_on) {
    // The user's identity for good: a procedure that starts a program cannot take back the server's.
    const std::optional<os::UserRecord> user = os::user_by_id(static_cast<int>(os::effective_user_id()));
    if (!user || !os::become_user(*user).ok()) error = 80147;
  }
  logged_on = logged_on || error == 0;
  const std::uint32_t flags = flipped_flags(static_cast<std::uint32_t>(r[3].integer));
  reply.items = {int_item(0),     int_item(error),   int_item(key),
                 int_item(flags), int_item(version), int_item(sql_server_revision),
                 int_item(pid)};
}

void error_message(const RpcItems& r, RpcReplies& reply) {
  std::string text;
  int next = 0;
  const int number = LS_SQErrorMessage(sql_remote_caller, short_of(r[0]), r[1].integer, text, next);
  reply.items = {int_item(0), int_item(number), RpcItem::of_string(reply.keep(std::move(text))),
                 int_item(next)};
}

void log_off(const RpcItems& r, RpcReplies& reply) {
  int error = 0;
  LS_SQLogoff(sql_remote_caller, short_of(r[0]), error);
  reply.items = {int_item(0), int_item(error)};
}

void open_connection(const RpcItems& r, RpcReplies& reply) {
  std::int16_t cursor = 0;
  int error = 0;
  LS_SQOpen(sql_remote_caller, short_of(r[0]), optional_text(r[1]), cursor, error);
  reply.items = {int_item(0), int_item(error), int_item(cursor)};
}

void connect_options(const RpcItems& r, RpcReplies& reply) {
  int error = 0;
  (void)LS_SQConnectOpts(sql_remote_caller, short_of(r[0]), r[1].integer, r[2].bytes, error);
  reply.items = {int_item(0), int_item(error)};
}

void give_info(const RpcItems& r, RpcReplies& reply) {
  std::string text;
  int length = 0, error = 0;
  LS_SQGetInfo(sql_remote_caller, r[0].integer, text, r[1].integer, length, error);
  reply.items = {int_item(0), int_item(error), RpcItem::of_string(reply.keep(std::move(text))),
                 int_item(length)};
}

// Commit, rollback and begin reply with the error and the transaction level.
using TransactionCall = void (*)(const RpcItems&, std::int16_t& level, int& error);

void transaction(TransactionCall call, const RpcItems& r, RpcReplies& reply) {
  std::int16_t level = 0;
  int error = 0;
  call(r, level, error);
  reply.items = {int_item(0), int_item(error), int_item(level)};
}

void commit_transaction(const RpcItems& r, std::int16_t& level, int& error) {
  LS_SQCommit(sql_remote_caller, short_of(r[0]), level, error);
}

void roll_back(const RpcItems& r, std::int16_t& level, int& error) {
  LS_SQRollback(sql_remote_caller, short_of(r[0]), level, error);
}

void begin_transaction(const RpcItems& r, std::int16_t& level, int& error) {
  LS_SQTXBegin(sql_remote_caller, short_of(r[0]), short_of(r[1]), level, error);
}

// Close and cancel take a cursor and reply with the error.
using CursorCall = void (*)(int, int, int&);

void on_cursor(CursorCall call, const RpcItems& r, RpcReplies& reply) {
  int error = 0;
  call(sql_remote_caller, short_of(r[0]), error);
  reply.items = {int_item(0), int_item(error)};
}

void associate(const RpcItems& r, RpcReplies& reply) {
  std::int16_t parameters = 0;
  int error = 0, statement_class = 0;
  LS_SQAssociate(sql_remote_caller, short_of(r[0]), r[1].bytes, parameters, error, statement_class);
  reply.items = {int_item(0), int_item(error), int_item(parameters), int_item(statement_class)};
}

// Binds the values in turn, up to the first that fails.
void bind_values(const RpcItems& r, RpcReplies& reply) {
  int error = 0;
  const int cursor = short_of(r[0]);
  const int count = r[1].integer;
  for (int i = 1; i <= count && error == 0; ++i)
    LS_SQBind(sql_remote_caller, cursor, i, r[static_cast<std::size_t>(i) + 1].bytes, error);
  reply.items = {int_item(0), int_item(error)};
}

void define_column(const RpcItems& r, RpcReplies& reply) {
  int error = 0;
  LS_SQDefine(sql_remote_caller, short_of(r[0]), r[1].integer, short_of(r[6]), short_of(r[2]), short_of(r[3]),
              r[4].integer, short_of(r[5]), error);
  reply.items = {int_item(0), int_item(error)};
}

void execute(const RpcItems& r, RpcReplies& reply) {
  std::int64_t count = 0;
  int isolation = 0, result = 0;
  LS_SQExec(sql_remote_caller, short_of(r[0]), r[1].integer, count, isolation, result);
  reply.items = {int_item(0), int_item(result), int_item(count), int_item(isolation)};
}

// The header's words travel big-endian; the layer reads them in its own order.
std::string header_in_own_order(STR wire) {
  std::string header(wire.size() / 4 * 4, '\0');
  for (std::size_t at = 0; at + 4 <= wire.size(); at += 4) {
    const std::uint32_t word = Getword(wire.data() + at, byte_order::big);
    std::memcpy(header.data() + at, &word, 4);
  }
  return header;
}

void define_bind_execute(const RpcItems& r, RpcReplies& reply) {
  const std::string header = header_in_own_order(r[5].bytes);
  std::int16_t failing = 0, row = 0;
  std::int64_t count = 0;
  int isolation = 0, result = 0;
  LS_SQDefBindExec(sql_remote_caller, short_of(r[0]), r[1].integer, r[2].integer, r[3].integer, r[4].integer,
                   header, r[6].bytes, failing, row, count, isolation, result);
  reply.items = {int_item(0),         int_item(result),  int_item(count),
                 int_item(isolation), int_item(failing), int_item(row)};
}

void fetch_rows(const RpcItems& r, RpcReplies& reply) {
  SqlFetchResult rows;
  std::int16_t count = 0;
  int isolation = 0, error = 0;
  LS_SQFetch(sql_remote_caller, short_of(r[0]), r[1].integer, short_of(r[2]), rows, count, isolation, error);
  reply.items = {int_item(0),
                 int_item(error),
                 int_item(count),
                 RpcItem::of_binary(reply.keep(big_endian_words(rows.header))),
                 RpcItem::of_binary(rows.data),
                 int_item(isolation)};
}

// The columns' descriptions, one binary item each, follow the count.
void describe_columns(const RpcItems& r, RpcReplies& reply) {
  std::vector<SQCOLDESC> columns;
  std::int16_t count = 0;
  int error = 0;
  LS_SQnDescribe(sql_remote_caller, short_of(r[0]), columns, count, error);
  reply.items = {int_item(error), int_item(0), int_item(error == 0 ? columns.size() : 0)};
  if (error == 0)
    for (const SQCOLDESC& column : columns)
      reply.items.push_back(
          RpcItem::of_binary(reply.keep(RPC_SQnDescribe_pack(column, sql_server_revision, true))));
}

void out_params(const RpcItems& r, RpcReplies& reply) {
  int count = r[1].integer;
  std::vector<std::string> values;
  LS_SQOutParams(sql_remote_caller, short_of(r[0]), count, values);
  reply.items = {int_item(0), int_item(0), int_item(static_cast<int>(values.size()))};
  for (std::string& value : values) reply.items.push_back(RpcItem::of_binary(reply.keep(std::move(value))));
}

std::function<bool(const RpcItems&)> shape(Types types) {
  return [types](const RpcItems& r) { return has_shape(r, types); };
}

Types ints(std::size_t n) { return Types(n, I); }

// The procedures a session answers: the request's shape, the refused reply's shape, the work.
std::vector<Procedure> procedures(bool& logged_on) {
  const auto on = [](CursorCall call) {
    return [call](const RpcItems& r, RpcReplies& reply) { on_cursor(call, r, reply); };
  };
  const auto in = [](TransactionCall call) {
    return [call](const RpcItems& r, RpcReplies& reply) { transaction(call, r, reply); };
  };
  return {
      {SqlrpcProc::logon, shape({S, S, S, I, I, I, I, S, S, S, I}), ints(7),
       [&logged_on](const RpcItems& r, RpcReplies& reply) { log_on(r, reply, logged_on); }},
      {SqlrpcProc::error_message, shape({I, I}), {I, I, S, I}, error_message},
      {SqlrpcProc::logoff, shape({I}), ints(2), log_off},
      {SqlrpcProc::open, shape({I, S}), ints(3), open_connection},
      {SqlrpcProc::connect_opts, shape({I, I, S}), ints(2), connect_options},
      {SqlrpcProc::get_info, shape({I, I}), {I, I, S, I}, give_info},
      {SqlrpcProc::commit, shape({I}), ints(3), in(commit_transaction)},
      {SqlrpcProc::rollback, shape({I}), ints(3), in(roll_back)},
      {SqlrpcProc::tx_begin, shape({I, I}), ints(3), in(begin_transaction)},
      {SqlrpcProc::close, shape({I}), ints(2), on(LS_SQClose)},
      {SqlrpcProc::cancel, shape({I}), ints(2), on(LS_SQCancel)},
      {SqlrpcProc::associate, shape({I, S}), ints(4), associate},
      {SqlrpcProc::bind, bind_shape, ints(2), bind_values},
      {SqlrpcProc::define, shape({I, I, I, I, I, I, I}), ints(2), define_column},
      {SqlrpcProc::exec, shape({I, I}), ints(4), execute},
      {SqlrpcProc::def_bind_exec, shape({I, I, I, I, I, B, B}), ints(6), define_bind_execute},
      {SqlrpcProc::fetch, shape({I, I, I}), {I, I, I, B, B, I}, fetch_rows},
      {SqlrpcProc::n_describe, shape({I}), ints(3), describe_columns},
      {SqlrpcProc::out_params, shape({I, I}), ints(3), out_params},
  };
}

}  // namespace

SqlRemoteSession::SqlRemoteSession(int connection)
    : connection_(connection), procedures_(procedures(logged_on_)) {
  localsrv_connect_num = connection;
}

SqlRemoteSession::~SqlRemoteSession() = default;

bool SqlRemoteSession::answer(const RpcItems& request, RpcReplies& reply) {
  if (request.empty() || !request.back().is(RpcType::integer)) return false;
  const int number = request.back().integer;
  const auto found = std::find_if(procedures_.begin(), procedures_.end(),
                                  [&](const Procedure& p) { return static_cast<int>(p.number) == number; });
  if (found == procedures_.end()) return false;
  const RpcItems items(request.begin(), request.end() - 1);
  const bool allowed =
      logged_on_ || found->number == SqlrpcProc::logon || found->number == SqlrpcProc::error_message;
  if (!allowed)
    refuse(*found, not_logged_on, reply);
  else if (!found->check(items))
    refuse(*found, sqlrpc_status::wrong_shape, reply);
  else
    found->work(items, reply);
  reply.items.push_back(RpcItem::of_integer(number));
  return true;
}

void SqlRemoteSession::end() {
  if (!logged_on_) return;
  std::int16_t level = 0;
  int error = 0;
  LS_SQRollback(sql_remote_caller, 0, level, error);
  const std::set<int> keys = sql_server().live_keys;
  for (const int key : keys) LS_SQLogoff(sql_remote_caller, key, error);
}

int sql_remote_serve(int connection, void (*after_log_on)()) {
  SqlRemoteSession session(connection);
  RpcDispatcher dispatcher;
  bool refused = false;
  dispatcher.add(" ", [&](int, const RpcItems& request, RpcReplies& reply) {
    if (!session.answer(request, reply)) refused = true;
  });
  int status = 0;
  bool set_up = false;
  while (!refused && (status = dispatcher.serve_one(connection)) == 0) {
    if (!set_up && session.logged_on() && after_log_on) after_log_on();
    set_up = set_up || session.logged_on();
  }
  session.end();
  (void)rpc_close(connection);
  return status;
}

}  // namespace kestrune
