#include "sqlclient/remote_procedures.h"

#include <algorithm>
#include <initializer_list>

#include "base/numbers/byte_order.h"
#include "os/sockets/socket.h"
#include "rpc/connection.h"
#include "rpc/status.h"

namespace kestrune {
namespace {

using sqlrpc_status::count_mismatch;
using sqlrpc_status::wrong_shape;

RpcItem int_item(std::int32_t value) { return RpcItem::of_integer(value); }
// A 16-bit argument travels as an integer of its 16-bit value.
RpcItem short_item(int value) { return RpcItem::of_integer(static_cast<std::int16_t>(value)); }

// The reply holds exactly `count` integers.
bool integers(const RpcItems& reply, std::size_t count) {
  return reply.size() == count && std::all_of(reply.begin(), reply.end(),
                                              [](const RpcItem& item) { return item.is(RpcType::integer); });
}

bool leading_integers(const RpcItems& reply, std::size_t count) {
  return reply.size() >= count &&
         std::all_of(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(count),
                     [](const RpcItem& item) { return item.is(RpcType::integer); });
}

// The simple exchange: `request` sent, a reply of exactly `count` integers whose item 0 is the
// status. The status, or why the exchange failed.
int exchange_integers(SqlrpcLink& link, SqlrpcProc procedure, RpcItems request, std::size_t count,
                      RpcItems& reply) {
  if (const int status = sqlrpc_call(link, procedure, request, reply)) return status;
  if (!integers(reply, count)) return wrong_shape;
  return reply[0].integer;
}

}  // namespace

int sqlrpc_call(SqlrpcLink& link, SqlrpcProc procedure, RpcItems& request, RpcItems& reply) {
  const int number = static_cast<int>(procedure);
  request.push_back(int_item(number));
  int status = rpc_call(link.connection, " ", request, reply);
  while (status == rpc_status::ok) {
    if (reply.empty() || !reply.back().is(RpcType::integer)) return wrong_shape;
    if (reply.back().integer == number) {
      reply.pop_back();
      return rpc_status::ok;
    }
    status = rpc_next(link.connection, reply);
  }
  // A connection that the library closed (lost, a bad message, no reply in time) is let go, so
  // that every later call fails at once.
  if (!rpc_is_open(link.connection)) {
    (void)rpc_close(link.connection);
    link.connection = 0;
  }
  return status;
}

bool is_localhost(STR host) {
  return os::first_address(std::string(host)) == *os::parse_address("127.0.0.1");
}

void convert_array(std::span<std::uint32_t> words) {
  for (std::uint32_t& word : words) Convert(word, byte_order::big, byte_order::engine);
}

int RPC_SQLogon(SqlrpcLink& link, STR user, STR password, STR account, std::int16_t& key, int& flags,
                int& error, int& process_id, int& version, int& fourth, int& revision,
                const SqlrpcLogonValues& values) {
  // The password travels complemented, which the server undoes; it is no secret from anyone
  // who reads the connection.
  std::string complemented(password);
  for (char& c : complemented) c = static_cast<char>(~static_cast<unsigned char>(c));
  int number = 0;
  std::string text12, text24;
  if (values.send && values.have) {
    number = values.number;
    text12 = values.text12.substr(0, 12);
    text24 = values.text24.substr(0, 24);
  } else if (values.send && rpc_remote_logon_values(text12, text24, number) != 0) {
    number = 0;
    text12.clear();
    text24.clear();
  }
  RpcItems request = {RpcItem::of_string(user),
                      RpcItem::of_string(complemented),
                      RpcItem::of_string(account),
                      int_item(flags),
                      int_item(4),
                      int_item(sqlrpc_client_revision),
                      int_item(number),
                      RpcItem::of_string(text12),
                      RpcItem::of_string(text24),
                      RpcItem::of_string(values.option_1019),
                      int_item(values.option_1020)};
  RpcItems reply;
  const int status = sqlrpc_call(link, SqlrpcProc::logon, request, reply);
  std::fill(complemented.begin(), complemented.end(), '\0');
  if (status != 0) return status;
  if (!leading_integers(reply, 7)) return wrong_shape;
  if (reply.size() >= 8 && !reply[7].is(RpcType::integer)) return wrong_shape;
  if (reply.size() >= 10 && !(reply[8].is(RpcType::integer) && reply[9].is(RpcType::integer)))
    return wrong_shape;
  if (reply[0].integer != 0) return reply[0].integer;
  error = reply[1].integer;
  key = static_cast<std::int16_t>(reply[2].integer);
  flags = static_cast<int>(flipped_flags(static_cast<std::uint32_t>(reply[3].integer)));
  version = reply[4].integer;
  revision = reply[5].integer;
  link.server_revision = revision;
  process_id = reply[6].integer;
  fourth = 4;
  if (reply.size() >= 8) link.euro_code = static_cast<std::uint8_t>(reply[7].integer & 0xFF);
  if (reply.size() >= 10) {
    link.logon_extra1 = reply[8].integer;
    link.logon_extra2 = reply[9].integer;
  }
  return 0;
}

int RPC_SQLogoff(SqlrpcLink& link, int key, int& error) {
  RpcItems reply;
  const int status = exchange_integers(link, SqlrpcProc::logoff, {short_item(key)}, 2, reply);
  if (status == 0) error = reply[1].integer;
  return status;
}

int RPC_SQOpen(SqlrpcLink& link, int key, STR name, std::int16_t& cursor, int& error) {
  RpcItems request = {short_item(key), RpcItem::of_string(name)};
  RpcItems reply;
  if (const int status = sqlrpc_call(link, SqlrpcProc::open, request, reply)) return status;
  if (!integers(reply, 3) || reply[0].integer != 0) return wrong_shape;
  error = reply[1].integer;
  cursor = static_cast<std::int16_t>(reply[2].integer);
  return 0;
}

int RPC_SQConnectOpts(SqlrpcLink& link, int option, int option_flags, STR text, int& error) {
  RpcItems reply;
  if (link.server_revision <= 1) return 0;
  if (link.server_revision == 2)
    return exchange_integers(link, SqlrpcProc::connect_opts, {int_item(option_flags)}, 1, reply);
  const int status =
      exchange_integers(link, SqlrpcProc::connect_opts,
                        {int_item(option), int_item(option_flags), RpcItem::of_string(text)}, 2, reply);
  if (status == 0) error = reply[1].integer;
  return status;
}

int RPC_SQGetInfo(SqlrpcLink& link, int type, std::string& text, int buffer_size, int& length, int& error) {
  RpcItems request = {int_item(type), int_item(buffer_size)};
  RpcItems reply;
  if (const int status = sqlrpc_call(link, SqlrpcProc::get_info, request, reply)) return status;
  if (reply.size() != 4 || !reply[0].is(RpcType::integer) || reply[0].integer != 0 ||
      !reply[1].is(RpcType::integer) || !reply[2].is(RpcType::string) || !reply[3].is(RpcType::integer))
    return wrong_shape;
  error = reply[1].integer;
  if (error == -1) {
    text.clear();
    length = 0;
    return 0;
  }
  length = reply[3].integer;
  // Never more than the text that came, nor than the caller's buffer holds with its zero byte.
  std::size_t room = reply[2].bytes.size();
  if (length >= 0) room = std::min(room, static_cast<std::size_t>(length));
  if (buffer_size > 0) room = std::min(room, static_cast<std::size_t>(buffer_size - 1));
  if (buffer_size == 0 && length < 0) room = 0;
  text.assign(reply[2].bytes.substr(0, room));
  return 0;
}

namespace {

int transaction_call(SqlrpcLink& link, SqlrpcProc procedure, RpcItems request, std::int16_t& isolation,
                     int& error) {
  RpcItems reply;
  const int status = exchange_integers(link, procedure, std::move(request), 3, reply);
  if (status == 0) {
    error = reply[1].integer;
    isolation = static_cast<std::int16_t>(reply[2].integer);
  }
  return status;
}

int cursor_call(SqlrpcLink& link, SqlrpcProc procedure, int cursor, int& error) {
  RpcItems reply;
  const int status = exchange_integers(link, procedure, {short_item(cursor)}, 2, reply);
  if (status == 0) error = reply[1].integer;
  return status;
}

}  // namespace

int RPC_SQCommit(SqlrpcLink& link, int key, std::int16_t& isolation, int& error) {
  return transaction_call(link, SqlrpcProc::commit, {short_item(key)}, isolation, error);
}

int RPC_SQRollback(SqlrpcLink& link, int key, std::int16_t& isolation, int& error) {
  return transaction_call(link, SqlrpcProc::rollback, {short_item(key)}, isolation, error);
}

int RPC_SQTXBegin(SqlrpcLink& link, int key, int level, std::int16_t& isolation, int& error) {
  return transaction_call(link, SqlrpcProc::tx_begin, {short_item(key), short_item(level)}, isolation, error);
}

int RPC_SQClose(SqlrpcLink& link, int cursor, int& error) {
  return cursor_call(link, SqlrpcProc::close, cursor, error);
}

int RPC_SQCancel(SqlrpcLink& link, int cursor, int& error) {
  return cursor_call(link, SqlrpcProc::cancel, cursor, error);
}

int RPC_SQAssociate(SqlrpcLink& link, int cursor, STR text, std::int16_t& parameter_count, int& error,
                    int& statement_class) {
  const bool with_class = link.server_revision >= 2;
  RpcItems reply;
  const int status = exchange_integers(
      link, SqlrpcProc::associate, {short_item(cursor), RpcItem::of_string(text)}, with_class ? 4 : 3, reply);
  if (status != 0) return status;
  error = reply[1].integer;
  parameter_count = static_cast<std::int16_t>(reply[2].integer);
  if (with_class) statement_class = reply[3].integer;
  return 0;
}

int RPC_SQBind(SqlrpcLink& link, int cursor, int parameter, STR value, int& error) {
  if (parameter == 1) {
    link.bound.assign(2, int_item(0));
    link.bound_cursor = cursor;
    link.bound[0] = short_item(cursor);
  }
  if (parameter >= 1) {
    if (link.bound.size() < static_cast<std::size_t>(parameter) + 2)
      link.bound.resize(parameter + 2, RpcItem::of_binary({}));
    link.bound[static_cast<std::size_t>(parameter) + 1] = RpcItem::of_binary(value);
    error = 0;
    return 0;
  }
  const std::size_t count = static_cast<std::size_t>(-static_cast<std::int64_t>(parameter));
  if (link.bound.size() < 2) link.bound.assign(2, int_item(0));
  link.bound.resize(count + 2, RpcItem::of_binary({}));
  link.bound[1] = int_item(static_cast<int>(count));
  RpcItems request = std::move(link.bound);
  link.bound.clear();
  RpcItems reply;
  const int status = exchange_integers(link, SqlrpcProc::bind, std::move(request), 2, reply);
  if (status == 0) error = reply[1].integer;
  return status;
}

int RPC_SQDefine(SqlrpcLink& link, int cursor, int parameter, int kind, int client_type, int sql_type,
                 int precision, int scale, int& error) {
  RpcItems request = {short_item(cursor),   int_item(parameter), short_item(client_type),
                      short_item(sql_type), int_item(precision), short_item(scale)};
  if (link.server_revision >= 2) request.push_back(short_item(kind));
  RpcItems reply;
  const int status = exchange_integers(link, SqlrpcProc::define, std::move(request), 2, reply);
  if (status == 0) error = reply[1].integer;
  return status;
}

int RPC_SQExec(SqlrpcLink& link, int cursor, int level, std::int64_t& count, int& isolation, int& result) {
  RpcItems reply;
  const int status =
      exchange_integers(link, SqlrpcProc::exec, {short_item(cursor), int_item(level)}, 4, reply);
  if (status != 0) return status;
  result = reply[1].integer;
  count = reply[2].integer;
  isolation = reply[3].integer;
  return 0;
}

int RPC_SQDefBindExec(SqlrpcLink& link, int cursor, int level, int rows, int values, int define,
                      std::span<const std::uint32_t> header, STR data, std::int16_t& failing_param,
                      std::int16_t& param_row, std::int64_t& count, int& isolation, int& result) {
  std::string wire;
  wire.reserve(header.size() * 4);
  for (const std::uint32_t word : header) append_big_endian(wire, word);
  RpcItems request = {short_item(cursor), int_item(level),          int_item(rows),          int_item(values),
                      int_item(define),   RpcItem::of_binary(wire), RpcItem::of_binary(data)};
  RpcItems reply;
  const int status = exchange_integers(link, SqlrpcProc::def_bind_exec, std::move(request), 6, reply);
  if (status != 0) return status;
  result = reply[1].integer;
  count = reply[2].integer;
  isolation = reply[3].integer;
  failing_param = static_cast<std::int16_t>(reply[4].integer);
  param_row = static_cast<std::int16_t>(reply[5].integer);
  return 0;
}

int RPC_SQFetch(SqlrpcLink& link, int cursor, int buffer_size, int column_limit, SqlrpcRows& out,
                std::int16_t& rows, int& isolation, int& error) {
  RpcItems request = {short_item(cursor), int_item(buffer_size), short_item(column_limit)};
  RpcItems reply;
  if (const int status = sqlrpc_call(link, SqlrpcProc::fetch, request, reply)) return status;
  if (reply.size() != 6 || !leading_integers(reply, 3) || !reply[3].is(RpcType::binary) ||
      !reply[4].is(RpcType::binary) || !reply[5].is(RpcType::integer))
    return wrong_shape;
  if (reply[0].integer != 0) return reply[0].integer;
  const STR header = reply[3].bytes;
  const STR data = reply[4].bytes;
  std::vector<std::uint32_t> words;
  const int row_count = reply[2].integer;
  if (!header.empty() && row_count > 0) {
    // The four words, then one length a row (the narrow layout that this client asks for);
    // the rows lie one after another in the data. Word 3, the count of column entries, must
    // not pass the header either.
    if (header.size() < 16) return wrong_shape;
    const std::size_t room = (header.size() - 16) / 4;
    if (big_endian_word(header, 12) > room || static_cast<std::size_t>(row_count) > room) return wrong_shape;
    const std::size_t count = 4 + static_cast<std::size_t>(row_count);
    words.reserve(count);
    for (std::size_t i = 0; i < count; ++i) words.push_back(big_endian_word(header, i * 4));
    std::uint64_t used = 0;
    for (std::size_t i = 4; i < words.size(); ++i) used += words[i];
    if (used > data.size() || words[1] > data.size()) return wrong_shape;
  }
  error = reply[1].integer;
  rows = static_cast<std::int16_t>(row_count);
  out.header = std::move(words);
  out.data = data;
  isolation = reply[5].integer;
  return 0;
}

int RPC_SQnDescribe(SqlrpcLink& link, int cursor, std::vector<SQCOLDESC>& columns, std::int16_t& column_count,
                    int& error) {
  RpcItems request = {short_item(cursor)};
  RpcItems reply;
  if (const int status = sqlrpc_call(link, SqlrpcProc::n_describe, request, reply)) return status;
  if (!leading_integers(reply, 3)) return wrong_shape;
  if (reply[0].integer != 0) return reply[0].integer;
  const int n = reply[2].integer;
  if (n < 0 || static_cast<std::size_t>(n) != reply.size() - 3) return count_mismatch;
  std::vector<SQCOLDESC> described(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const RpcItem& item = reply[static_cast<std::size_t>(i) + 3];
    if (!item.is(RpcType::binary) ||
        !RPC_SQnDescribe_unpack(item.bytes, link.server_revision, link.engine_source, described[i]))
      return wrong_shape;
  }
  error = reply[0].integer;
  column_count = static_cast<std::int16_t>(n);
  columns = std::move(described);
  return 0;
}

int RPC_SQOutParams(SqlrpcLink& link, int cursor, int& count, std::vector<std::string>& values) {
  RpcItems request = {short_item(cursor), int_item(count)};
  RpcItems reply;
  if (const int status = sqlrpc_call(link, SqlrpcProc::out_params, request, reply)) return status;
  if (!leading_integers(reply, 3)) return wrong_shape;
  if (reply[0].integer != 0) return reply[0].integer;
  const int n = reply[2].integer;
  if (n < 0 || static_cast<std::size_t>(n) != reply.size() - 3) return count_mismatch;
  std::vector<std::string> got;
  got.reserve(static_cast<std::size_t>(n));
  for (std::size_t i = 3; i < reply.size(); ++i) {
    if (!reply[i].is(RpcType::binary)) return wrong_shape;
    got.emplace_back(reply[i].bytes);
  }
  count = n;
  values = std::move(got);
  return 0;
}

int RPC_SQErrorMessage(SqlrpcLink& link, int cursor, int number, std::string& text, int& out_number,
                       int& next) {
  const bool with_next = link.server_revision >= 2;
  RpcItems request = {short_item(cursor), int_item(number)};
  RpcItems reply;
  if (const int status = sqlrpc_call(link, SqlrpcProc::error_message, request, reply)) return status;
  if (reply.size() != (with_next ? 4u : 3u) || !reply[0].is(RpcType::integer) ||
      !reply[1].is(RpcType::integer) || !reply[2].is(RpcType::string) ||
      (with_next && !reply[3].is(RpcType::integer)))
    return wrong_shape;
  if (reply[0].integer != 0) return reply[0].integer;
  out_number = reply[1].integer;
  next = with_next ? reply[3].integer : 0;
  if (out_number != 100) text.assign(reply[2].bytes);
  return 0;
}

}  // namespace kestrune
