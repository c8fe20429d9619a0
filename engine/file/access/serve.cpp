#include "file/access/serve.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/numbers/byte_order.h"
#include "base/paths/paths.h"
#include "base/process/critical.h"
#include "file/file_latches.h"
#include "file/groups/block.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "file/remote/flip.h"
#include "file/remote/requests.h"
#include "lock/file_lock.h"
#include "lock/latch.h"
#include "lock/records/release.h"
#include "os/file.h"
#include "os/files/path_access.h"
#include "os/files/status.h"
#include "os/process/identity.h"
#include "platform/session/logon.h"
#include "rpc/connection.h"
#include "rpc/server.h"
#include "rpc/status.h"

namespace kestrune {
namespace {

NetServedCalls* served_calls = nullptr;

// Error words of the server's replies.
constexpr int malformed = 80001;
constexpr int refused = 80011;
constexpr int no_such_file = 80021;
constexpr int not_served = 80143;
constexpr int unconvertible_block = 80038;
constexpr int login_attempts = 3;
constexpr int largest_piece = 1024;  // of an OS file's read or write
// The last item of a further piece of a select list.
constexpr int select_piece_code = net_code(NetCode::select_piece);

// The file ids and handles a connection holds: small numbers, the lowest free one first.
template <typename T>
class IdTable {
 public:
  int add(T value) {
    int id = 1;
    while (entries_.contains(id)) ++id;
    entries_.emplace(id, std::move(value));
    return id;
  }
  T* find(int id) {
    const auto at = entries_.find(id);
    return at == entries_.end() ? nullptr : &at->second;
  }
  void remove(int id) { entries_.erase(id); }
  std::map<int, T>& all() { return entries_; }

 private:
  std::map<int, T> entries_;
};

std::optional<std::int64_t> number_of(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The open mode of an OS file's request, as the client encodes it.
os::OpenOptions open_options_of(int mode) {
  os::OpenOptions options;
  switch (mode & 0x3) {
    case 2: options.access = os::Access::write; break;
    case 3: options.access = os::Access::read_write; break;
    default: options.access = os::Access::read; break;
  }
  options.truncate = (mode & 0x400) != 0;
  options.create = (mode & 0x8) != 0;
  options.exclusive = (mode & 0x20) != 0;
  options.append = (mode & 0x100) != 0;
  options.mode = 0666;
  return options;
}

// A reply under construction: items and the bytes they view.
class Reply {
 public:
  explicit Reply(RpcReplies& out) : out_(out) {}
  Reply& integer(std::int64_t value) {
    out_.items.push_back(RpcItem::of_integer(static_cast<std::int32_t>(value)));
    return *this;
  }
  Reply& bytes(std::string value) {
    out_.items.push_back(RpcItem::of_binary(out_.keep(std::move(value))));
    return *this;
  }
  Reply& view(std::string_view value) {
    out_.items.push_back(RpcItem::of_binary(value));
    return *this;
  }
  Reply& text(std::int64_t value) { return bytes(std::to_string(value)); }
  RpcReplies& out() { return out_; }

 private:
  RpcReplies& out_;
};

struct OpenFile {
  std::unique_ptr<FDESC> file;
  int scans = 0;                // group scans of the client registered with the file
  int parent = 0;               // for a secondary index: the id of the file it belongs to
  FDESC* index_file = nullptr;  // ... and its index file, which that file's descriptor owns
};

// The secondary-index descriptors of an open reply: one record for each index, integers in
// byte order 1, each field padded to a multiple of 4 bytes. Nothing when an index cannot be
// described (a name or definition too long for its length field): the client then reads the
// file without its indexes.
std::optional<std::string> index_descriptors(const FDESC& file, const std::vector<int>& ids) {
  std::string out;
  const auto word = [&](std::uint32_t value) {
    Convert(value, byte_order::engine, byte_order::big);
    out.append(reinterpret_cast<const char*>(&value), 4);
  };
  const auto pad = [&](std::size_t length) { out.append((4 - length % 4) % 4, '\0'); };
  std::size_t n = 0;
  for (const std::unique_ptr<AKDESC>& index : file.indexes) {
    if (!index->file) continue;
    const FDESC& ifile = *index->file;
    const std::string head = index->name.substr(0, 10);
    const std::string tail = index->name.size() > 10 ? index->name.substr(10) : std::string();
    if (tail.size() > 255 || index->definition.size() > 0xFFFF || n >= ids.size()) return std::nullopt;
    word(static_cast<std::uint32_t>(ids[n++]));
    word(static_cast<std::uint32_t>(ifile.first_group));
    word(static_cast<std::uint32_t>(ifile.group_size));
    word(ifile.hdr_flags);
    out += {index->type, index->multi, index->update, index->empty, index->spare};
    out.push_back(static_cast<char>(tail.size()));
    out.push_back(ifile.handle.writable() ? 1 : 0);
    out.push_back('\0');
    word(static_cast<std::uint32_t>(ifile.locale_on));
    word(static_cast<std::uint32_t>(ifile.locale_name.size()));
    out += ifile.locale_name;
    pad(ifile.locale_name.size());
    out += head;
    out.append(10 - head.size(), '\0');
    const auto length = static_cast<std::uint16_t>(index->definition.size());
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
    out += index->definition;
    pad(index->definition.size() + 2);
    out += tail;
    pad(tail.size());
    out += ifile.path();
    out.push_back('\0');
    pad(ifile.path().size() + 1);
  }
  return out;
}

struct ScanEntry {
  int file_id = 0;
  std::unique_ptr<NetScan> scan;
};

class Server {
 public:
  Server(int connection, const NetServeOptions& options) : connection_(connection), options_(options) {}
  ~Server() { close_everything(); }

  // Answers one request; false when the connection must end.
  bool answer(const RpcItems& request, RpcReplies& replies) {
    request_ = &request;
    Reply reply(replies);
    if (request.empty() || !request.back().is(RpcType::integer)) {
      reply.integer(malformed).integer(0);
      return true;
    }
    const int code = request.back().integer;
    const int reply_code = reply_code_of(code);
    if (!logged_in_ && code != net_code(NetCode::login)) {
      reply.integer(malformed).integer(reply_code);
      return true;
    }
    bool keep = true;
    try {
      // A fatal error of the request ends the request, not the server: its number is the
      // reply's error word.
      const Layer layer(LayerKind::client_program);
      keep = dispatch(code, reply);
    } catch (const FatalUnwind& fatal) {
      replies.items.clear();
      last_code_override_ = 0;
      reply.integer(fatal.status);
    }
    reply.integer(reply_code);
    return keep;
  }

 private:
  static int reply_code_of(int code) {
    switch (static_cast<NetCode>(code)) {
      case NetCode::login: return net_code(NetCode::login_reply);
      case NetCode::bscan: return net_code(NetCode::bscan_reply);
      case NetCode::db_select:
      case NetCode::sselect: return net_code(NetCode::select_reply);
      default: return code + 1;
    }
  }

  // The request's items before the code must have exactly these kinds: 'i' integer, 's' bytes.
  bool shaped(std::string_view kinds) const {
    const RpcItems& r = *request_;
    if (r.size() != kinds.size() + 1) return false;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const bool bytes = r[i].is(RpcType::binary) || r[i].is(RpcType::string);
      if ((kinds[i] == 'i') != r[i].is(RpcType::integer) || (kinds[i] == 's') != bytes) return false;
    }
    return true;
  }
  int integer(std::size_t i) const { return (*request_)[i].integer; }
  std::string_view bytes(std::size_t i) const { return (*request_)[i].bytes; }
  std::string string(std::size_t i) const { return std::string(bytes(i)); }

  FDESC* file_of(int id) {
    OpenFile* open = files_.find(id);
    if (!open) return nullptr;
    return open->file ? open->file.get() : open->index_file;
  }

  // The ids of the secondary indexes of file `id` go with it.
  void forget_indexes_of(int id) {
    std::vector<int> ids;
    for (const auto& [index_id, open] : files_.all())
      if (open.parent == id) ids.push_back(index_id);
    for (const int index_id : ids) {
      end_scans_of(index_id);
      files_.remove(index_id);
    }
  }

  bool dispatch(int code, Reply& reply) {
    errno = 0;
    switch (static_cast<NetCode>(code)) {
      case NetCode::login: return login(reply);
      case NetCode::access: return access(reply), true;
      case NetCode::close: return os_close(reply), true;
      case NetCode::fstat: return os_stat(reply, false), true;
      case NetCode::stat: return os_stat(reply, true), true;
      case NetCode::lseek: return os_seek(reply), true;
      case NetCode::open: return os_open(reply), true;
      case NetCode::read: return os_read(reply), true;
      case NetCode::write: return os_write(reply), true;
      case NetCode::chsize: return os_chsize(reply), true;
      case NetCode::db_open: return db_open(reply), true;
      case NetCode::db_close: return db_close(reply), true;
      case NetCode::db_clrfl: return db_clrfl(reply), true;
      case NetCode::db_delete: return db_delete(reply), true;
      case NetCode::db_probe: return db_probe(reply), true;
      case NetCode::db_read: return db_read(reply), true;
      case NetCode::db_write: return db_write(reply), true;
      case NetCode::db_select:
      case NetCode::sselect: return db_select(reply, code == net_code(NetCode::sselect));
      case NetCode::db_rblok: return db_rblok(reply), true;
      case NetCode::db_wblok: return db_wblok(reply), true;
      case NetCode::db_release:
      case NetCode::db_release2: return db_release(reply, code == net_code(NetCode::db_release2)), true;
      case NetCode::db_scandir: return db_scandir(reply), true;
      case NetCode::db_status: return db_status(reply), true;
      case NetCode::getinfo30: return getinfo30(reply), true;
      case NetCode::db_scant25: return db_scant25(reply), true;
      case NetCode::db_1lock: return db_1lock(reply), true;
      case NetCode::getstats: return getstats(reply), true;
      case NetCode::mkdir: return make_directory(reply), true;
      case NetCode::db_finfo: return db_finfo(reply), true;
      case NetCode::db_recordlocked2:
      case NetCode::db_recordlocked:
        return db_recordlocked(reply, code == net_code(NetCode::db_recordlocked)), true;
      case NetCode::db_read_lock2:
      case NetCode::db_read_lock: return db_read_lock(reply, code == net_code(NetCode::db_read_lock)), true;
      case NetCode::db_scan: return db_scan(reply), true;
      case NetCode::semop: return semop(reply), true;
      case NetCode::bscan: return bscan(reply), true;
      default:
        // The older forms (36, 68) and requests of no known code: the server speaks only the
        // newest protocol.
        reply.integer(malformed);
        return true;
    }
  }

  // --- the log-in ------------------------------------------------------------------------------

  bool login(Reply& reply) {
    // Signature, address, user name, login name, qualifier, password (complemented), protocol.
    if (request_->size() == 5) {
      reply.integer(refused);  // no login name: nobody to act as
      return true;
    }
    if (!shaped("iissssi")) {
      reply.integer(malformed);
      return true;
    }
    std::string name = string(3);
    if (logged_in_) {
      // The process is its user for good: a log-in as anybody else is refused.
      if (name != user_) return void(reply.integer(refused)), true;
      reply.integer(0).integer(static_cast<std::int32_t>(net_protocol_mark | net_client_protocol));
      reply.integer(options_.nls ? 1 : 0);
      return true;
    }
    // The client complements every byte of the password, as many as it has: a 0xFF byte comes
    // as 0, so the whole string is undone, not a C string.
    std::string password = string(5);
    for (char& c : password) c = static_cast<char>(~static_cast<unsigned char>(c));
    // The request's items view the connection's own receive buffer: the password is wiped
    // there too, not left for the next messages to overwrite some time.
    explicit_bzero(const_cast<char*>(bytes(5).data()), bytes(5).size());
    const int result = name.empty() ? refused : options_.logon(name, password);
    explicit_bzero(password.data(), password.size());
    if (result != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.failure_delay_ms));
      reply.integer(result);
      return ++failures_ < login_attempts;
    }
    logged_in_ = true;
    user_ = name;
    reply.integer(0).integer(static_cast<std::int32_t>(net_protocol_mark | net_client_protocol));
    reply.integer(options_.nls ? 1 : 0);
    return true;
  }

  // --- OS files --------------------------------------------------------------------------------

  void access(Reply& reply) {
    if (!shaped("is")) return void(reply.integer(malformed));
    const os::Result result = os::may_access(string(1), integer(0));
    reply.integer(result.error).integer(result.ok() ? 0 : -1);
  }

  int* handle_of(int id) { return handles_.find(id); }

  void os_open(Reply& reply) {
    if (!shaped("is")) return void(reply.integer(malformed));
    const os::Result opened = os::open_file(string(1), open_options_of(integer(0)));
    if (!opened.ok()) return void(reply.integer(opened.error).integer(-1));
    reply.integer(0).integer(handles_.add(static_cast<int>(opened.value)));
  }

  void os_close(Reply& reply) {
    if (!shaped("i")) return void(reply.integer(malformed));
    int* fd = handle_of(integer(0));
    if (!fd) return void(reply.integer(EBADF).integer(-1));
    const os::Result closed = os::close_file(*fd);
    handles_.remove(integer(0));
    reply.integer(closed.error).integer(closed.ok() ? 0 : -1);
  }

  void os_stat(Reply& reply, bool by_name) {
    os::Status st;
    os::Result result;
    if (by_name) {
      if (!shaped("s")) return void(reply.integer(malformed));
      result = os::status_of(string(0), st);
    } else {
      if (!shaped("i")) return void(reply.integer(malformed));
      int* fd = handle_of(integer(0));
      if (!fd) return void(reply.integer(EBADF).integer(-1));
      result = os::status_of(*fd, st);
    }
    reply.integer(result.error).integer(result.ok() ? 0 : -1);
    reply.integer(static_cast<std::int64_t>(st.device)).integer(static_cast<std::int64_t>(st.inode));
    reply.integer(st.mode & 0xFFFF).integer(static_cast<std::int64_t>(st.links & 0xFFFF));
    reply.integer(st.uid).integer(st.gid).integer(static_cast<std::int64_t>(st.special_device));
    reply.text(st.size);
    reply.integer(st.accessed).integer(st.modified).integer(st.changed);
  }

  void os_seek(Reply& reply) {
    if (!shaped("isi")) return void(reply.integer(malformed));
    int* fd = handle_of(integer(0));
    const std::optional<std::int64_t> offset = number_of(bytes(1));
    if (!fd) return void(reply.integer(EBADF).text(-1));
    if (!offset) return void(reply.integer(malformed).text(-1));
    const os::Result at = os::seek_file(*fd, *offset, integer(2));
    reply.integer(at.error).text(at.ok() ? at.value : -1);
  }

  void os_read(Reply& reply) {
    if (!shaped("ii")) return void(reply.integer(malformed));
    int* fd = handle_of(integer(0));
    const int count = integer(1);
    if (!fd) return void(reply.integer(EBADF).integer(-1).bytes({}));
    if (count < 0 || count > largest_piece) return void(reply.integer(EINVAL).integer(-1).bytes({}));
    std::string data(static_cast<std::size_t>(count), '\0');
    const os::Result got = os::read_here(*fd, data);
    if (!got.ok()) return void(reply.integer(got.error).integer(-1).bytes({}));
    data.resize(static_cast<std::size_t>(got.value));
    reply.integer(0).integer(got.value).bytes(std::move(data));
  }

  void os_write(Reply& reply) {
    if (!shaped("is")) return void(reply.integer(malformed));
    int* fd = handle_of(integer(0));
    const std::string_view data = bytes(1);
    if (!fd) return void(reply.integer(EBADF).integer(-1));
    if (data.size() > largest_piece) return void(reply.integer(EINVAL).integer(-1));
    const os::Result put = os::write_all(*fd, data);
    reply.integer(put.error).integer(put.ok() ? static_cast<std::int64_t>(data.size()) : put.value);
  }

  void os_chsize(Reply& reply) {
    if (!shaped("is")) return void(reply.integer(malformed));
    int* fd = handle_of(integer(0));
    const std::optional<std::int64_t> size = number_of(bytes(1));
    if (!fd) return void(reply.integer(EBADF).integer(-1));
    if (!size || *size < 0) return void(reply.integer(EINVAL).integer(-1));
    const os::Result cut = os::truncate_file(*fd, *size);
    reply.integer(cut.error).integer(cut.ok() ? 0 : -1);
  }

  // --- file-layer files ------------------------------------------------------------------------

  void db_open(Reply& reply) {
    // Flags, path, and a user name that is never taken as an identity: the server acts as the
    // user who logged in, whatever name the client sends here.
    if (!shaped("iss")) {
      reply.integer(0).integer(0).integer(0).integer(malformed);
      for (int i = 4; i < net_open_reply_items; ++i) reply.integer(0);
      return;
    }
    auto file = std::make_unique<FDESC>();
    int status = 0;
    const int result = DBopen(*file, string(1), status, integer(0));
    const int error = result ? 0 : (errno ? errno : 0);
    int id = 0;
    FDESC* f = file.get();
    if (result) id = files_.add(OpenFile{std::move(file)});
    const bool dynamic = result && f->type == 30;
    // Each secondary index gets an id of its own, so that the client reads it as a file.
    std::vector<int> index_ids;
    std::optional<std::string> indexes;
    if (result) {
      for (const std::unique_ptr<AKDESC>& index : f->indexes)
        if (index->file) index_ids.push_back(files_.add(OpenFile{nullptr, 0, id, index->file.get()}));
      indexes = index_descriptors(*f, index_ids);
      if (!indexes) forget_indexes_of(id);
    }
    reply.integer(result).integer(status).integer(id).integer(error);
    reply.text(result ? f->modulus : 0).integer(result ? f->separation : 0).integer(result ? f->type : 0);
    reply.integer(result ? f->group_size : 0)
        .text(result ? f->free_head : 0)
        .text(result ? f->first_group : 0);
    reply.integer(result ? static_cast<std::int32_t>(f->hdr_flags) : 0);
    // The server keeps the indexes up to date on its writes; the client reads them to select.
    reply.integer(indexes ? static_cast<std::int32_t>(index_ids.size()) : 0);
    reply.integer(dynamic ? id : 0);
    reply.integer(result && f->handle.writable() ? 1 : 0)
        .integer(dynamic && f->over_handle && f->over_handle->writable() ? 1 : 0);
    reply.integer(0).bytes(indexes ? std::move(*indexes) : std::string());
    reply.text(result ? f->part_info : 0).integer(result ? f->part_no : 0).integer(0);
    reply.bytes(result ? f->part_alg_text : std::string());
    reply.integer(result ? static_cast<std::int32_t>(f->magic) : 0).integer(result ? f->max_key : 255);
  }

  void db_close(Reply& reply) {
    if (!shaped("i")) return void(reply.integer(malformed));
    // A secondary index is closed with its file, never by itself.
    const OpenFile* open = files_.find(integer(0));
    FDESC* f = open && open->file ? open->file.get() : nullptr;
    std::uint32_t error = f ? 0 : no_such_file;
    if (f) {
      end_scans_of(integer(0));
      for (OpenFile& open = *files_.find(integer(0)); open.scans > 0; --open.scans)
        (void)register_scan(*f, -1);
      forget_indexes_of(integer(0));
      DBclose(*f);
      files_.remove(integer(0));
    }
    // The close reply's error word travels in byte order 1.
    Convert(error, byte_order::engine, byte_order::big);
    reply.integer(static_cast<std::int32_t>(error));
  }

  void db_clrfl(Reply& reply) {
    if (!shaped("ii")) return void(reply.integer(malformed));
    FDESC* f = file_of(integer(1));
    if (!f) return void(reply.integer(-1).integer(no_such_file));
    if (!served_calls) return void(reply.integer(-1).integer(not_served));
    const int result = served_calls->clear_file(*f, integer(0) != 0);
    reply.integer(result).integer(result < 0 ? errno : 0);
  }

  void db_delete(Reply& reply) {
    if (!shaped("is")) return void(reply.integer(malformed));
    FDESC* f = file_of(integer(0));
    if (!f) return void(reply.integer(-1).integer(no_such_file));
    const int result = write_result_number(DBdelete(*f, bytes(1), 0));
    reply.integer(result).integer(result < 0 ? errno : 0);
  }

  void db_probe(Reply& reply) {
    if (!shaped("is")) return void(reply.integer(malformed));
    FDESC* f = file_of(integer(0));
    if (!f) return void(reply.integer(0).integer(no_such_file));
    if (!served_calls) return void(reply.integer(0).integer(not_served));
    reply.integer(0).integer(served_calls->probe(*f, bytes(1)));
  }

  void db_read(Reply& reply) {
    if (!shaped("isi")) return void(reply.integer(1).integer(malformed).bytes({}));
    FDESC* f = file_of(integer(0));
    if (!f) return void(reply.integer(1).integer(no_such_file).bytes({}));
    int status = 0;
    std::string record = DBread(*f, bytes(1), status);
    reply.integer(status).integer(0).bytes(std::move(record));
  }

  void db_write(Reply& reply) {
    if (!shaped("iissi")) return void(reply.integer(0).integer(-1).integer(malformed));
    FDESC* f = file_of(integer(0));
    if (!f) return void(reply.integer(0).integer(-1).integer(no_such_file));
    int status = 0;
    const int result = write_result_number(DBwrite(*f, bytes(2), bytes(3), integer(1), status));
    reply.integer(status).integer(result).integer(result < 0 ? errno : 0);
  }

  // A select list goes in one reply when it fits in the client's buffer, else in pieces of
  // that size after the first reply, each ending with the piece code.
  bool db_select(Reply& reply, bool sorted_request) {
    const bool ok = sorted_request ? shaped("iiii") : shaped("iii");
    if (!ok) {
      reply.integer(0).integer(malformed).integer(-1).integer(0).integer(0);
      return true;
    }
    FDESC* f = file_of(integer(0));
    if (!f || !served_calls) {
      reply.integer(0).integer(f ? not_served : no_such_file).integer(-1).integer(0).integer(0);
      return true;
    }
    const int group_limit = integer(1);
    const bool sorted = sorted_request && integer(2) != 0;
    const std::int64_t limit = integer(sorted_request ? 3 : 2);
    // The server hands the whole list over in the first round of an incremental select (1):
    // a later round (2) has nothing more.
    if (group_limit == 2) {
      reply.integer(0).integer(0).integer(1).integer(0).integer(0).bytes({});
      return true;
    }
    NetSelected selected =
        served_calls->select(*f, group_limit == 1 ? -1 : group_limit, sorted, sorted_request);
    const auto size = static_cast<std::int64_t>(selected.ids.size());
    if (limit <= 0 || size <= limit) {
      reply.integer(size).integer(0).integer(selected.result).integer(0).integer(selected.count);
      reply.bytes(std::move(selected.ids));
      return true;
    }
    const std::int64_t pieces = (size + limit - 1) / limit;
    const std::string_view ids = reply.out().keep(std::move(selected.ids));
    reply.integer(size).integer(0).integer(selected.result).integer(pieces).integer(selected.count);
    reply.integer(net_code(NetCode::select_reply));
    if (reply.out().send_part() != 0) return false;
    for (std::int64_t piece = 0; piece < pieces; ++piece) {
      reply.integer(piece + 1).integer(0);
      reply.view(ids.substr(static_cast<std::size_t>(piece * limit), static_cast<std::size_t>(limit)));
      if (piece + 1 == pieces) {
        // The last piece is the request's final reply, under the piece code too.
        last_code_override_ = select_piece_code;
        return true;
      }
      reply.integer(select_piece_code);
      if (reply.out().send_part() != 0) return false;
    }
    return true;
  }

 public:
  // The reply code of the request just answered, when it is not the usual one.
  int take_code_override() {
    const int code = last_code_override_;
    last_code_override_ = 0;
    return code;
  }

 private:
  void db_rblok(Reply& reply) {
    if (!shaped("iis")) return void(reply.integer(-1).integer(malformed).bytes({}));
    FDESC* f = file_of(integer(0));
    const std::optional<std::int64_t> offset = number_of(bytes(2));
    if (!f) return void(reply.integer(-1).integer(no_such_file).bytes({}));
    if (!offset || *offset < 0 || f->group_size <= 0)
      return void(reply.integer(-1).integer(malformed).bytes({}));
    std::string block(static_cast<std::size_t>(f->group_size), '\0');
    const std::span<std::byte> span(reinterpret_cast<std::byte*>(block.data()), block.size());
    if (DBrblok(*f, *offset, integer(1) != 0, span) != 0)
      return void(reply.integer(-1).integer(errno ? errno : EIO).bytes({}));
    if (NETflipbuf(span, *offset, byte_order::engine, byte_order::big, net_block_shape(*f)) != 0)
      return void(reply.integer(-1).integer(unconvertible_block).bytes({}));
    reply.integer(0).integer(0).bytes(std::move(block));
  }

  void db_wblok(Reply& reply) {
    if (!shaped("iiss")) return void(reply.integer(-1).integer(malformed));
    FDESC* f = file_of(integer(0));
    const std::optional<std::int64_t> offset = number_of(bytes(2));
    if (!f) return void(reply.integer(-1).integer(no_such_file));
    if (!offset || *offset < 0 || bytes(3).size() != static_cast<std::size_t>(f->group_size))
      return void(reply.integer(-1).integer(malformed));
    std::string block(bytes(3));
    const std::span<std::byte> span(reinterpret_cast<std::byte*>(block.data()), block.size());
    if (NETflipbuf(span, *offset, byte_order::big, byte_order::engine, net_block_shape(*f)) != 0)
      return void(reply.integer(-1).integer(unconvertible_block));
    const int result = static_cast<int>(DBwblok(*f, *offset, integer(1) != 0, span));
    reply.integer(result).integer(result != 0 ? (errno ? errno : EIO) : 0);
  }

  void db_release(Reply& reply, bool with_level) {
    if (!(with_level ? shaped("isi") : shaped("is"))) return void(reply.integer(-1).integer(malformed));
    FDESC* f = file_of(integer(0));
    if (!f) return void(reply.integer(-1).integer(no_such_file));
    int status = 0;
    const LOCKSTATUS result = DBrelease(f->lock, bytes(1), status);
    reply.integer(lock_status_number(result)).integer(0);
  }

  void db_recordlocked(Reply& reply, bool with_level) {
    if (!(with_level ? shaped("isi") : shaped("is")))
      return void(reply.integer(malformed).integer(0).integer(0).integer(0));
    FDESC* f = file_of(integer(0));
    if (!f) return void(reply.integer(no_such_file).integer(0).integer(0).integer(0));
    const RecordLockState state = DBrecordlocked(f->lock, bytes(1));
    reply.integer(0)
        .integer(static_cast<std::int32_t>(state.locks))
        .integer(state.user)
        .integer(placing_number(state.placing));
  }

  void db_read_lock(Reply& reply, bool with_level) {
    const bool ok = with_level ? shaped("isiii") : shaped("isii");
    if (!ok) return void(reply.integer(1).integer(malformed).bytes({}));
    FDESC* f = file_of(integer(0));
    if (!f) return void(reply.integer(1).integer(no_such_file).bytes({}));
    if (!served_calls) return void(reply.integer(1).integer(not_served).bytes({}));
    const bool wait = integer(with_level ? 3 : 2) != 0;
    const int request = integer(with_level ? 4 : 3);
    int status = 0;
    std::string record = served_calls->read_lock(*f, bytes(1), status, request, wait);
    reply.integer(status).integer(0).bytes(std::move(record));
  }

  void db_scandir(Reply& reply) {
    if (!shaped("iis")) return void(reply.integer(malformed).bytes({}));
    if (!served_calls) return void(reply.integer(not_served).bytes({}));
    std::string name;
    int error = 0;
    (void)served_calls->scandir(integer(0), string(2), integer(1), name, error);
    reply.integer(error).bytes(std::move(name));
  }

  void db_status(Reply& reply) {
    if (!shaped("i")) return void(reply.integer(1).integer(malformed).bytes({}));
    FDESC* f = file_of(integer(0));
    if (!f) return void(reply.integer(1).integer(no_such_file).bytes({}));
    if (!served_calls) return void(reply.integer(1).integer(not_served).bytes({}));
    int status = 0;
    std::string text = served_calls->status(*f, status);
    reply.integer(status).integer(0).bytes(std::move(text));
  }

  // The control values of a dynamic file. Mode 1 registers a client's group scan with the file,
  // so that it is not split under the scan, -1 ends that registration, 0 only reads.
  void getinfo30(Reply& reply) {
    FDESC* f = shaped("ii") ? file_of(integer(0)) : nullptr;
    int error = !shaped("ii") ? malformed : f ? 0 : no_such_file;
    if (f && f->t30 && integer(1) != 0) {
      OpenFile& open = *files_.find(integer(0));
      if (integer(1) == 1 || open.scans > 0) {
        if (register_scan(*f, integer(1) == 1 ? 1 : -1))
          open.scans += integer(1) == 1 ? 1 : -1;
        else
          error = malformed;
      }
    }
    reply.integer(error);
    for (int code = 1; code <= 9; ++code) {
      const std::optional<std::int64_t> value = f ? get_t30info(*f, code) : std::nullopt;
      reply.text(value.value_or(0));
    }
  }

  static bool register_scan(FDESC& file, int change) {
    CriticalSection critical;
    const HeaderLatch latch(file, {});
    if (!latch.held()) return false;
    const std::span<std::byte> block(file.t30, static_cast<std::size_t>(control_block_size(file.layout)));
    const std::int64_t scans = get_control_value(block, file.layout, ControlValue::scan_count) + change;
    set_control_value(block, file.layout, ControlValue::scan_count, std::max<std::int64_t>(scans, 0));
    return true;
  }

  void db_scant25(Reply& reply) {
    if (!shaped("iiiis")) return void(reply.integer(malformed).integer(-1).bytes({}).bytes({}));
    FDESC* f = file_of(integer(0));
    if (!f) return void(reply.integer(no_such_file).integer(-1).bytes({}).bytes({}));
    if (!served_calls) return void(reply.integer(not_served).integer(-1).bytes({}).bytes({}));
    std::string key, record;
    const int result = served_calls->scant25(*f, integer(1), integer(2), integer(3), bytes(4), key, record);
    reply.integer(0).integer(result).bytes(std::move(key)).bytes(std::move(record));
  }

  void db_1lock(Reply& reply) {
    if (!shaped("iiss")) return void(reply.integer(malformed).integer(-1));
    if (integer(0) == 0) {
      DB1unlock(string(2), bytes(3), {});
      return void(reply.integer(0).integer(0));
    }
    OneLockOutcome outcome;
    const int result = DB1lock(string(2), bytes(3), {}, integer(1) != 0, outcome);
    reply.integer(result < 0 ? outcome.error : 0).integer(result);
  }

  void getstats(Reply& reply) {
    FDESC* f = shaped("i") ? file_of(integer(0)) : nullptr;
    reply.integer(!shaped("i") ? malformed : f ? 0 : no_such_file);
    for (std::size_t i = 0; i < 18; ++i)
      reply.integer(f && f->stats ? static_cast<std::int32_t>((*f->stats)[i]) : 0);
  }

  void make_directory(Reply& reply) {
    if (!shaped("ss")) return void(reply.integer(malformed).integer(-1));
    const int result = mkpath(bytes(0), bytes(1));
    reply.integer(result < 0 ? errno : 0).integer(result);
  }

  void db_finfo(Reply& reply) {
    if (!shaped("ii")) return void(reply.integer(malformed).bytes({}));
    FDESC* f = file_of(integer(0));
    if (!f) return void(reply.integer(no_such_file).bytes({}));
    if (!served_calls) return void(reply.integer(not_served).bytes({}));
    reply.integer(0).bytes(served_calls->finfo(*f, integer(1)));
  }

  // A scan's state lives in the server under a token that the client sends back; the client
  // never sees an address of the server's.
  void db_scan(Reply& reply) {
    if (!shaped("iiiisii"))
      return void(reply.integer(malformed).integer(-1).bytes({}).bytes({}).integer(0).text(0));
    const int id = integer(0);
    FDESC* f = file_of(id);
    if (!f) return void(reply.integer(no_such_file).integer(-1).bytes({}).bytes({}).integer(0).text(0));
    if (!served_calls)
      return void(reply.integer(not_served).integer(-1).bytes({}).bytes({}).integer(0).text(0));
    const int mode = integer(1);
    int token = integer(6);
    ScanEntry* entry = scans_.find(token);
    if (!entry || entry->file_id != id) {
      token = scans_.add(ScanEntry{id, served_calls->scan(*f)});
      entry = scans_.find(token);
    }
    std::string key((integer(2) & 2) ? bytes(4) : std::string_view());
    std::string record;
    std::int64_t latched = 0;
    const int result = entry->scan->step(mode, key, record, integer(2), integer(3) != 0, latched);
    if (mode == -1 || result < 0) {
      scans_.remove(token);
      token = 0;
    }
    reply.integer(0)
        .integer(result)
        .bytes(std::move(key))
        .bytes(std::move(record))
        .integer(token)
        .text(latched);
  }

  // The B-tree scan statement's step: file id, index name, key, direction, flags. The result
  // above 80000 is the error; the key and record found follow.
  void bscan(Reply& reply) {
    if (!shaped("isssi")) return void(reply.integer(malformed).bytes({}).bytes({}));
    FDESC* f = file_of(integer(0));
    if (!f) return void(reply.integer(no_such_file).bytes({}).bytes({}));
    if (!served_calls) return void(reply.integer(not_served).bytes({}).bytes({}));
    std::string key, record;
    const int result = served_calls->bscan_step(*f, bytes(1), bytes(2), bytes(3), integer(4), key, record);
    reply.integer(result).bytes(std::move(key)).bytes(std::move(record));
  }

  void end_scans_of(int id) {
    std::erase_if(scans_.all(), [id](const auto& entry) { return entry.second.file_id == id; });
  }

  // The lock manager's calls on the server's files, in the long layout: operation, file id,
  // lock word, wait, group offset as text, the record id; operation 8 clears every lock of the
  // connection's process.
  void semop(Reply& reply) {
    // Clearing comes as 8, two zero items, the name's length plus 1 (0 for none), the name, and
    // a zero item or the record id.
    if (request_->size() == 7 && (*request_)[0].is(RpcType::integer) && integer(0) == net_semop::clear_all &&
        (shaped("iiiisi") || shaped("iiiiss"))) {
      const std::string name = integer(3) > 0 ? string(4) : std::string();
      const bool with_id = (*request_)[5].is(RpcType::binary) && !bytes(5).empty();
      const LOCKSTATUS result = name.empty()
                                    ? DBclrlock(std::nullopt, std::nullopt)
                                    : DBclrlock(name, with_id ? std::optional<STR>(bytes(5)) : std::nullopt);
      return void(reply.integer(0).integer(lock_status_number(result)).integer(0).integer(0));
    }
    if (!shaped("iiiiss")) return void(reply.integer(malformed).integer(-1).integer(0).integer(0));
    const int operation = integer(0);
    FDESC* f = file_of(integer(1));
    const std::optional<std::int64_t> group = number_of(bytes(4));
    if (!f) return void(reply.integer(no_such_file).integer(-1).integer(0).integer(0));
    if (!group || *group < 0 || bytes(5).size() >= net_semop::data_limit)
      return void(reply.integer(malformed).integer(-1).integer(0).integer(0));
    const auto word = static_cast<std::uint32_t>(integer(2));
    const bool wait = integer(3) != 0;
    const STR id = bytes(5);
    const auto at = static_cast<std::uint64_t>(*group);
    LOCKSTATUS result = lock_status::refused;
    std::uint32_t out_word = word;
    std::uint32_t state = 0;
    switch (operation) {
      case net_semop::file_lock: {
        FLOCKMODE found = FLOCKMODE::test;
        result = DBfsemp(f->lock, static_cast<FLOCKMODE>(word), found, LockOptions{.wait = wait});
        // The mode the file had: the client's lock word and its out word.
        state = static_cast<std::uint32_t>(found);
        out_word = state;
        break;
      }
      case net_semop::file_unlock:
        DBfsemv(f->lock);
        result = lock_status::granted;
        break;
      case net_semop::record_lock:
      case net_semop::record_unlock: {
        const std::optional<LOCKREQ> request = LOCKREQ::of(word);
        if (!request) break;
        result = operation == net_semop::record_lock
                     ? DBrsemp(f->lock, at, id, *request, LockOptions{.wait = wait})
                     : DBrsemv(f->lock, at, id, *request);
        break;
      }
      case net_semop::group_latch: result = DBwsemp(f->lock, at, id, wait); break;
      case net_semop::group_unlatch:
        DBwsemv(f->lock, at);
        result = lock_status::granted;
        break;
      default:
        // Operation 6 changes a held write latch in ways that only the holder's own walk
        // knows; it is not carried to a server.
        return void(reply.integer(not_served).integer(-1).integer(0).integer(0));
    }
    reply.integer(0)
        .integer(lock_status_number(result))
        .integer(static_cast<std::int32_t>(out_word))
        .integer(static_cast<std::int32_t>(state));
  }

  void close_everything() {
    scans_.all().clear();
    for (auto& [id, open] : files_.all()) {
      if (!open.file) continue;  // a secondary index, closed with its file
      for (; open.scans > 0; --open.scans) (void)register_scan(*open.file, -1);
      DBclose(*open.file);
    }
    files_.all().clear();
    for (auto& [id, fd] : handles_.all()) (void)os::close_file(fd);
    handles_.all().clear();
    if (logged_in_) (void)DBclrlock(std::nullopt, std::nullopt);
  }

  int connection_;
  NetServeOptions options_;
  const RpcItems* request_ = nullptr;
  bool logged_in_ = false;
  std::string user_;
  int failures_ = 0;
  int last_code_override_ = 0;
  IdTable<OpenFile> files_;
  IdTable<int> handles_;
  IdTable<ScanEntry> scans_;
};

}  // namespace

void set_net_served_calls(NetServedCalls* calls) { served_calls = calls; }

int net_pam_logon(const std::string& name, const std::string& password) {
  int uid = -1;
  const LogonStatus status = log_on_user(name, password, uid);
  if (status != LogonStatus::ok) return static_cast<int>(status);
  // The log-on acts as the user; a server process becomes the user for good, so that nothing a
  // client asks of it can take back the privilege it had.
  const std::optional<os::UserRecord> user = os::user_by_name(name);
  if (!user || !os::become_user(*user).ok()) return static_cast<int>(LogonStatus::impersonation_failed);
  return 0;
}

int net_serve(int connection, const NetServeOptions& options) {
  Server server(connection, options);
  for (;;) {
    std::string_view procedure;
    RpcItems request;
    if (const int status = rpc_receive_request(connection, procedure, request)) {
      (void)rpc_close(connection);
      return status;
    }
    if (procedure != net_procedure) {
      if (const int status = rpc_send_reply(connection, {}, rpc_status::no_such_procedure)) return status;
      continue;
    }
    RpcReplies replies(connection);
    const bool keep = server.answer(request, replies);
    if (const int code = server.take_code_override()) replies.items.back().integer = code;
    if (const int status = rpc_send_reply(connection, replies.items)) {
      (void)rpc_close(connection);
      return status;
    }
    if (!keep) {
      (void)rpc_close(connection);
      return rpc_status::connection_lost;
    }
  }
}

}  // namespace kestrune
