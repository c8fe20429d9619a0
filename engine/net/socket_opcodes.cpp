// The socket functions of programs. Each reads all its operands (inputs, then outputs, the
// status last), calls one operation of the socket layer, stores its outputs only on success and
// returns its status: 0, 10 for an operand that is no open socket, 101 for a secure function
// without a security context, else the socket status the layer left.

#include <cstdlib>
#include <string>

#include "base/trace/protocol_log.h"
#include "net/opcode_operands.h"
#include "net/socket.h"

namespace kestrune {

namespace {

std::uintptr_t id_of(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

void store_socket(VAR& out, SocketRef socket) { out.store_handle(VarType::socket, std::move(socket)); }

int layer_status() { return sock_status != 0 ? sock_status : socket_status::unknown; }

// openSocket and openSecureSocket: (name, port, mode, timeout[, context], socket, status).
void open_client(bool secure) {
  status_value = 0;
  const std::string name = net_text_operand();
  const std::int32_t port = net_integer_operand();
  const std::int32_t mode = net_integer_operand();
  const std::int32_t timeout = net_integer_operand();
  const VAR* context_operand = secure ? &next_operand() : nullptr;
  VAR& out = next_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "%s ... name=%.*s port=%d mode=%d\n", secure ? "openSecureSocket" : "openSocket",
           log_length(name), name.data(), port, mode);
  std::shared_ptr<Sctx> context;
  if (secure) {
    context = security_context_of(*context_operand);
    if (!context) return net_finish(status, socket_status::no_context);
  }
  SocketRef socket = openClientSocket(name, port, mode, timeout, std::move(context), nullptr);
  if (!socket) return net_finish(status, layer_status());
  store_socket(out, std::move(socket));
  net_finish(status, 0);
}

// initServerSocket and initSecureServerSocket: (name, port, backlog[, context], socket, status).
void open_server(bool secure) {
  status_value = 0;
  const std::string name = net_text_operand();
  const std::int32_t port = net_integer_operand();
  const std::int32_t backlog = net_integer_operand();
  const VAR* context_operand = secure ? &next_operand() : nullptr;
  VAR& out = next_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "%s ... name=%.*s port=%d backlog=%d\n",
           secure ? "initSecureServerSocket" : "initServerSocket", log_length(name), name.data(), port,
           backlog);
  std::shared_ptr<Sctx> context;
  if (secure) {
    context = security_context_of(*context_operand);
    if (!context) return net_finish(status, socket_status::no_context);
  }
  SocketRef socket = initializeServerSocket(name, port, backlog, std::move(context));
  if (!socket) return net_finish(status, layer_status());
  store_socket(out, std::move(socket));
  net_finish(status, 0);
}

}  // namespace

void op_opensocket() { open_client(false); }
void op_opensecuresocket() { open_client(true); }
void op_initserversocket() { open_server(false); }
void op_initsecureserversocket() { open_server(true); }

// closeSocket(socket, status): the variable lets go of its reference and reads as closed.
void op_closesocket() {
  status_value = 0;
  VAR& variable = next_operand();
  VAR& status = next_operand();
  SOCKOBJ* socket = socket_of(variable);
  Z_logmsg(log_new_line, 1, "closeSocket ... Var %x\n", id_of(socket));
  if (socket == nullptr) return net_finish(status, socket_status::not_a_socket);
  freeSocket(*socket);
  variable.set_handle_closed();
  net_finish(status, 0);
}

// getSocketInformation(socket, self, information, status)
void op_getsocketinformation() {
  status_value = 0;
  const VAR& variable = next_operand();
  const std::int32_t self = net_integer_operand();
  VAR& information = next_operand();
  VAR& status = next_operand();
  SOCKOBJ* socket = socket_of(variable);
  Z_logmsg(log_new_line, 1, "getSocketInformation ... Var %x self=%d\n", id_of(socket), self);
  if (socket == nullptr) return net_finish(status, socket_status::not_a_socket);
  std::string text;
  if (getSocketInformation(*socket, self != 0, text) != 0) return net_finish(status, layer_status());
  store_text_result(information, std::move(text));
  net_finish(status, 0);
}

// readSocket(socket, max, timeout, mode, data, actual, status): data and actual change only
// when something was read.
void op_readsocket() {
  status_value = 0;
  const VAR& variable = next_operand();
  const std::int32_t max = net_integer_operand();
  const std::int32_t timeout = net_integer_operand();
  const std::int32_t mode = net_integer_operand();
  VAR& data = next_operand();
  VAR& actual = next_operand();
  VAR& status = next_operand();
  SOCKOBJ* socket = socket_of(variable);
  Z_logmsg(log_new_line, 1, "readSocket ... Var %x max=%d timeout=%d mode=%d\n", id_of(socket), max, timeout,
           mode);
  if (socket == nullptr) return net_finish(status, socket_status::not_a_socket);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(socket->receive_buffer > 0 ? socket->receive_buffer : 0));
  const long count = readSocket(*socket, bytes, max, timeout, mode);
  if (count <= 0 && sock_status != 0) return net_finish(status, sock_status);
  store_text_result(data, std::move(bytes));
  store_integer_result(actual, static_cast<std::int32_t>(count));
  net_finish(status, 0);
}

// writeSocket(socket, data, timeout, mode, actual, status)
void op_writesocket() {
  status_value = 0;
  const VAR& variable = next_operand();
  const std::string data = net_text_operand();
  const std::int32_t timeout = net_integer_operand();
  const std::int32_t mode = net_integer_operand();
  VAR& actual = next_operand();
  VAR& status = next_operand();
  SOCKOBJ* socket = socket_of(variable);
  Z_logmsg(log_new_line, 1, "writeSocket ... Var %x length=%d timeout=%d mode=%d\n", id_of(socket),
           log_length(data), timeout, mode);
  if (socket == nullptr) {
    store_integer_result(actual, 0);
    return net_finish(status, socket_status::not_a_socket);
  }
  const long sent = writeSocket(*socket, data, timeout, mode);
  store_integer_result(actual, static_cast<std::int32_t>(sent));
  net_finish(status, sent == 0 && !data.empty() ? layer_status() : 0);
}

// acceptConnection(server, mode, timeout, peer address, peer name, socket, status)
void op_acceptconnection() {
  status_value = 0;
  const VAR& variable = next_operand();
  const std::int32_t mode = net_integer_operand();
  const std::int32_t timeout = net_integer_operand();
  VAR& address_out = next_operand();
  VAR& name_out = next_operand();
  VAR& out = next_operand();
  VAR& status = next_operand();
  SOCKOBJ* server = socket_of(variable);
  Z_logmsg(log_new_line, 1, "acceptConnection ... Var %x mode=%d timeout=%d\n", id_of(server), mode, timeout);
  if (server == nullptr) return net_finish(status, socket_status::not_a_socket);
  std::string address;
  std::string name;
  SocketRef socket = acceptConnection(*server, mode, timeout, address, name);
  if (!socket) return net_finish(status, layer_status());
  store_text_result(address_out, std::move(address));
  store_text_result(name_out, std::move(name));
  store_socket(out, std::move(socket));
  net_finish(status, 0);
}

namespace {

std::int32_t signed_decimal(STR text) {
  return static_cast<std::int32_t>(std::strtol(std::string(text).c_str(), nullptr, 10));
}

}  // namespace

// setSocketOptions(socket or any other value, options, status): one option a field: name, first
// value, second value. Without a socket the options go to the default table. The first failure
// ends the list.
void op_setsocketoptions() {
  status_value = 0;
  const VAR& variable = next_operand();
  const std::string options = net_text_operand();
  VAR& status = next_operand();
  SOCKOBJ* socket = socket_of(variable);
  Z_logmsg(log_new_line, 1, "setSocketOptions ... Var %x options=%.*s\n", id_of(socket), log_length(options),
           options.data());
  for (STR field : split_at(options, field_mark)) {
    const std::vector<STR> values = split_at(field, value_mark);
    const std::int32_t first = values.size() > 1 ? signed_decimal(values[1]) : 0;
    const std::int32_t second = values.size() > 2 ? signed_decimal(values[2]) : 0;
    if (setSocketOption(socket, values[0], first, second) != 0) return net_finish(status, layer_status());
  }
  net_finish(status, 0);
}

// getSocketOptions(socket, options, status): the options operand names one option a field and
// receives, a field each, the name and its value (LINGER: its on/off value and its time).
void op_getsocketoptions() {
  status_value = 0;
  const VAR& variable = next_operand();
  VAR& options = next_writable_operand();
  VAR& status = next_operand();
  SOCKOBJ* socket = socket_of(variable);
  const std::string names = string_coercion(options).take();
  Z_logmsg(log_new_line, 1, "getSocketOptions ... Var %x options=%.*s\n", id_of(socket), log_length(names),
           names.data());
  if (socket == nullptr) return net_finish(status, socket_status::not_a_socket);
  std::string values;
  int result = 0;
  bool first_field = true;
  for (STR field : split_at(names, field_mark)) {
    const STR name = field.substr(0, 63);
    int value1 = 0, value2 = 0;
    if (getSocketOption(*socket, name, value1, value2) != 0) {
      result = layer_status();
      break;
    }
    if (!first_field) values += field_mark;
    first_field = false;
    values.append(name);
    values += value_mark;
    values += std::to_string(value1);
    if (name == "LINGER") {
      values += value_mark;
      values += std::to_string(value2);
    }
  }
  store_text_result(options, std::move(values));
  net_finish(status, result);
}

// setSocketMap(name, status)
void op_setsocketmap() {
  status_value = 0;
  const std::string name = net_text_operand();
  VAR& status = next_operand();
  Z_logmsg(log_new_line, 1, "setSocketMap ... name=%.*s\n", log_length(name), name.data());
  net_finish(status, setSocketMap(name) == 0 ? 0 : layer_status());
}

// getSocketMap(socket or 0, name, status): the socket's map, or the default one for 0.
void op_getsocketmap() {
  status_value = 0;
  const VAR& variable = next_operand();
  VAR& name_out = next_operand();
  VAR& status = next_operand();
  SOCKOBJ* socket = socket_of(variable);
  Z_logmsg(log_new_line, 1, "getSocketMap ... Var %x\n", id_of(socket));
  const bool zero = (variable.type() == VarType::integer && variable.integer() == 0) ||
                    (variable.type() == VarType::number && variable.number() == 0) ||
                    (variable.is_string() && variable.string() == "0");
  if (socket == nullptr && !zero) return net_finish(status, socket_status::not_a_socket);
  std::string name;
  if (getSocketMap(socket, name) != 0) return net_finish(status, layer_status());
  store_text_result(name_out, std::move(name));
  net_finish(status, 0);
}

}  // namespace kestrune
