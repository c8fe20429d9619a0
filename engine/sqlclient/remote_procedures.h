#pragma once
// The remote SQL procedures: for each call of the SQL call layer a client procedure with the
// same arguments that sends it to a server program over the RPC library and reads its reply.
// Every request goes to the procedure " " with the procedure's number as its last item; every
// reply part ends with the number of the procedure it answers, and parts for another are passed
// over.
//
// Every one returns 0; the RPC library's status when the exchange failed (81002: the
// connection is lost, and closed); 80001 when the reply has the wrong shape; 81010 when a
// reply's count item contradicts the items after it; or the server's nonzero status, in which
// case the outputs are not written. Nothing of a reply of the wrong shape is copied.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/str.h"
#include "rpc/item.h"
#include "sqlapi/calls/column_desc.h"
#include "sqlapi/remote/remote_wire.h"

namespace kestrune {

/// One remote server as these procedures reach it. The server revision is the connection's own, taken
/// from its log-on: two connections to servers of different revisions do not disturb each other.
struct SqlrpcLink {
  int connection = 0;  // of the RPC library; 0 once lost
  int server_revision = 0;
  bool engine_source = true;  // the source is this engine's kind, whose columns carry a next-available word
  std::uint8_t euro_code = 128;
  int logon_extra1 = 0, logon_extra2 = 0;  // items 8 and 9 of a log-on reply of 10 items
  // The values staged by RPC_SQBind until its last call sends them.
  std::vector<RpcItem> bound;
  int bound_cursor = 0;
};

/// One exchange: `request` (the procedure's items; its number is added) is sent, and `reply`
/// receives the reply part that answers it, without its trailer.
[[nodiscard]] int sqlrpc_call(SqlrpcLink& link, SqlrpcProc procedure, RpcItems& request, RpcItems& reply);

/// True when `host`, as a dotted address or resolved by name, is 127.0.0.1; a name that does not
/// resolve is not local.
bool is_localhost(STR host);
/// Turns 32-bit words from big-endian to the process's order in place.
void convert_array(std::span<std::uint32_t> words);

/// What a log-on sends beyond the user, password and account: the connection's remote log-on
/// values (options 1020 and 1021) when it asks to send them, and the option 1019 text and 1020 bits.
struct SqlrpcLogonValues {
  bool send = false;  // the connection asks to send its remote log-on values
  bool have = false;  // it holds them; else the RPC library is asked
  int number = 0;     // up to 12 and 24 characters
  std::string text12, text24;
  std::string option_1019;
  int option_1020 = 0;
};

/// The rows of a fetch: the header words in the process's order, and the row bytes, which view
/// the connection's buffer until its next call.
struct SqlrpcRows {
  std::vector<std::uint32_t> header;
  STR data;
};

int RPC_SQLogon(SqlrpcLink& link, STR user, STR password, STR account, std::int16_t& key, int& flags,
                int& error, int& process_id, int& version, int& fourth, int& revision,
                const SqlrpcLogonValues& values);
int RPC_SQLogoff(SqlrpcLink& link, int key, int& error);
int RPC_SQOpen(SqlrpcLink& link, int key, STR name, std::int16_t& cursor, int& error);
/// Revision 1 sends nothing and gives 0.
int RPC_SQConnectOpts(SqlrpcLink& link, int option, int option_flags, STR text, int& error);
int RPC_SQGetInfo(SqlrpcLink& link, int type, std::string& text, int buffer_size, int& length, int& error);
int RPC_SQCommit(SqlrpcLink& link, int key, std::int16_t& isolation, int& error);
int RPC_SQRollback(SqlrpcLink& link, int key, std::int16_t& isolation, int& error);
int RPC_SQTXBegin(SqlrpcLink& link, int key, int level, std::int16_t& isolation, int& error);
/// `statement_class` is written from revision 2.
int RPC_SQAssociate(SqlrpcLink& link, int cursor, STR text, std::int16_t& parameter_count, int& error,
                    int& statement_class);
/// Staged: parameter 1 starts a request, parameters 1 to n place their values (whose bytes must
/// stay valid until the request is sent), and parameter -n sends the n values.
int RPC_SQBind(SqlrpcLink& link, int cursor, int parameter, STR value, int& error);
int RPC_SQDefine(SqlrpcLink& link, int cursor, int parameter, int kind, int client_type, int sql_type,
                 int precision, int scale, int& error);
int RPC_SQExec(SqlrpcLink& link, int cursor, int level, std::int64_t& count, int& isolation, int& result);
/// `header` is in the process's order: two words a value, and two more before each value of the
/// first row when `define` is set; it is sent big-endian.
int RPC_SQDefBindExec(SqlrpcLink& link, int cursor, int level, int rows, int values, int define,
                      std::span<const std::uint32_t> header, STR data, std::int16_t& failing_param,
                      std::int16_t& param_row, std::int64_t& count, int& isolation, int& result);
/// The header must hold its four words and its entries (narrow layout: one word a row), and
/// every row inside the data block; otherwise 80001.
int RPC_SQFetch(SqlrpcLink& link, int cursor, int buffer_size, int column_limit, SqlrpcRows& out,
                std::int16_t& rows, int& isolation, int& error);
int RPC_SQnDescribe(SqlrpcLink& link, int cursor, std::vector<SQCOLDESC>& columns, std::int16_t& column_count,
                    int& error);
int RPC_SQOutParams(SqlrpcLink& link, int cursor, int& count, std::vector<std::string>& values);
int RPC_SQClose(SqlrpcLink& link, int cursor, int& error);
int RPC_SQCancel(SqlrpcLink& link, int cursor, int& error);
/// `text` is written unless the number is 100; a revision 1 server gives next number 0.
int RPC_SQErrorMessage(SqlrpcLink& link, int cursor, int number, std::string& text, int& out_number,
                       int& next);

}  // namespace kestrune
