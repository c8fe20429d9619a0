// T.DUMP and T.LOAD: the dump layouts, the block writer with its reel changes, and the loading
// of each record.

#include "exec/run/tape_dump.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/str.h"
#include "base/values/at_variables.h"
#include "device/input.h"
#include "device/print_channel.h"
#include "device/tape/tape.h"
#include "exec/rows/column_value.h"
#include "exec/rows/mv_compare.h"
#include "exec/rows/run/engine.h"
#include "exec/rows/run/predicate.h"
#include "exec/rows/run/run_state.h"
#include "file/descriptor.h"
#include "file/open/records.h"

namespace kestrune {

bool tape_counted_layout(int tape_mode, bool pick_syntax) {
  if (tape_mode >= 1 && tape_mode <= 3) return false;
  return !(tape_mode == 0 && pick_syntax);
}

namespace {

constexpr char end_mark = '\xFF';
constexpr char end_letter = 'X';
constexpr std::size_t counted_header = 4;

void put_u16(char* at, std::uint32_t value) {
  at[0] = static_cast<char>((value >> 8) & 0xFF);
  at[1] = static_cast<char>(value & 0xFF);
}

std::uint32_t get_u16(const char* at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(at[0])) << 8 |
         static_cast<unsigned char>(at[1]);
}

// Under NLS with a map on the unit, the key and record in the tape's character set (`to_tape`)
// or the internal one, with a warning for each that had characters the map cannot take. False,
// with nothing made, when the unit maps nothing.
bool map_record(const TapeUnit& unit, STR key, STR record, bool to_tape, std::string& key_out,
                std::string& record_out) {
  if (!tape_mapped(unit)) return false;
  bool unmapped = false;
  key_out = tape_map_text(unit, key, to_tape, unmapped);
  if (unmapped) warning(msg::tape_key_unmappable, key);
  record_out = tape_map_text(unit, record, to_tape, unmapped);
  if (unmapped) warning(msg::tape_text_unmappable);
  return true;
}

// Whether a dump or load names each record as it goes: in the PICK flavour unless the ids are
// suppressed, in the REALITY flavour when only ids are asked for.
bool names_each_record(const stmt_block& st) {
  return ((Flavor & flavour::pick) && !st.modes.id_suppressed) ||
         ((Flavor & flavour::reality) && (st.options & stmt_option::id_only));
}

void set_item_counter(std::int32_t count) {
  static const std::optional<int> at = find_at_variable("@NI");
  if (at) ATvar[*at].store_integer(count);
}

}  // namespace

// The unit of a dump or load, with its settings put back at the end.
class TapeSession {
 public:
  TapeSession(QueryStatement& statement, int unit) : statement_(statement), unit_(unit) {
    TapeUnit& u = entry();
    saved_block_size_ = u.block_size;
    saved_label_type_ = u.label_type;
  }
  ~TapeSession() {
    TapeUnit& u = entry();
    u.block_size = saved_block_size_;
    u.label_type = saved_label_type_;
  }
  TapeSession(const TapeSession&) = delete;
  TapeSession& operator=(const TapeSession&) = delete;

  TapeUnit& entry() { return MTfile[static_cast<std::size_t>(unit_ % 10)]; }
  int unit() const { return unit_; }
  stmt_block& stmt() { return *statement_.top()->stmt; }
  query_block& top() { return *statement_.top(); }
  QueryStatement& statement() { return statement_; }
  bool counted() const { return counted_; }
  std::size_t block_size() const { return block_size_; }

  // The block size and layout; false after a warning.
  bool set_up() {
    stmt_block& st = stmt();
    counted_ = tape_counted_layout(st.tape_mode, statement_.pick_syntax);
    TapeUnit& u = entry();
    if (!u.device) {
      warning(msg::tape_unit_unassigned);
      return false;
    }
    std::int32_t given = 0;
    if (st.modes.tape_block_size_given) {
      given = st.modes.tape_block_size;
      if (given < 16 || given > MTbufsiz) {
        warning(msg::tape_block_size_unusable, given);
        given = 0;
      }
    }
    std::int32_t size = given > 0 ? given : u.block_size;
    if (size <= 0) size = 8192;
    if (u.is_cartridge() && size % 512 != 0) {
      warning(msg::tape_block_size_unusable, size);
      size = u.block_size > 0 ? u.block_size : 512;
    }
    u.block_size = size;
    block_size_ = static_cast<std::size_t>(size);
    if (st.tape_mode >= 1 && st.tape_mode <= 3) u.label_type = st.tape_mode;
    u.text1 = st.heading;
    if (table_ref* first = statement_.top()->first_table()) u.text2 = first->display_name;
    return true;
  }

  // The operator mounts the next reel or names another assigned disk unit. 0 goes on, 1 quits.
  int prompt_next_reel() {
    for (;;) {
      printmsg(msg::tape_next_reel_prompt);
      const TapeUnit& current = entry();
      auto listed = [&](const TapeUnit& u) {
        return u.device && u.type == 'D' && (u.block_size == 0 || u.block_size == current.block_size);
      };
      if (listed(current)) {
        printmsg(msg::tape_unit_current, unit_ % 10, current.device->name);
        for (std::size_t i = 0; i < MTfile.size(); ++i)
          if (&MTfile[i] != &current && listed(MTfile[i]))
            printmsg(msg::tape_unit_other, static_cast<int>(i), MTfile[i].device->name);
      }
      printmsg(msg::tape_next_reel_answer);
      const std::string answer(input(0, 256, 0));
      if (answer == "C" || answer == "c") return 0;
      if (answer == "Q" || answer == "q") return 1;
      char* end = nullptr;
      const long n = answer.empty() ? -1 : std::strtol(answer.c_str(), &end, 10);
      if (n < 0 || n > 8 || *end != '\0' || !listed(MTfile[static_cast<std::size_t>(n)])) continue;
      const int chosen = static_cast<int>(n) + unit_ / 10 * 10;
      if (chosen % 10 != unit_ % 10) {
        TapeUnit& next = MTfile[static_cast<std::size_t>(n)];
        next.block_size = current.block_size;
        next.text1 = current.text1;
        next.text2 = current.text2;
        next.label_type = current.label_type;
        unit_ = chosen;
      }
      return 0;
    }
  }

 private:
  QueryStatement& statement_;
  int unit_;
  bool counted_ = true;
  std::size_t block_size_ = 8192;
  std::int32_t saved_block_size_ = 0;
  int saved_label_type_ = 0;
};

namespace {

// The writer of a dump.
class DumpWriter final : public QueryRowSink {
 public:
  explicit DumpWriter(TapeSession& session) : session_(session) {
    block_.assign(session.block_size(), '\0');
    fill_ = session.counted() ? counted_header : 0;
  }

  int output_record(query_block& block, const std::string*) override {
    table_ref* first = block.first_table();
    if (!first) return 0;
    std::string key, record;
    const bool mapped = map_record(session_.entry(), first->key, first->record, true, key, record);
    const STR k = mapped ? STR(key) : STR(first->key), r = mapped ? STR(record) : STR(first->record);
    ++dumped_;
    if (session_.counted()) {
      put_counted(k, r);
      return 0;
    }
    put_plain(k, r);
    const stmt_block& st = session_.stmt();
    if (names_each_record(st)) {
      set_item_counter(static_cast<std::int32_t>(dumped_));
      Pprintmsg(st.print_channel, msg::tdump_record_dumped.number, static_cast<std::int32_t>(dumped_),
                first->key);
    }
    return 0;
  }
  int put_row(query_block&, const std::string*) override { return 0; }

  void finish() {
    if (session_.counted()) {
      if (fill_ > counted_header) write_block();
      return;
    }
    put_bytes(
        STR("\xFF"
            "X",
            2));
    if (fill_ > 0) {
      std::fill(block_.begin() + static_cast<std::ptrdiff_t>(fill_), block_.end(), mark::text);
      fill_ = block_.size();
      write_block();
    }
  }
  std::int64_t dumped() const { return dumped_; }

 private:
  void put_plain(STR key, STR record) {
    put_bytes(key);
    put_bytes(STR("\xFE", 1));
    put_bytes(record);
    if (session_.stmt().tape_mode != 2) put_bytes(STR("\xFE", 1));
    put_bytes(STR("\xFB", 1));
  }

  void put_bytes(STR bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), block_.size() - fill_);
      std::copy_n(bytes.data(), n, block_.begin() + static_cast<std::ptrdiff_t>(fill_));
      fill_ += n;
      bytes.remove_prefix(n);
      if (fill_ == block_.size()) write_block();
    }
  }

  // Copies the next `n` bytes of the image "key, field mark, record" from `at` on.
  void copy_image(STR key, STR record, std::size_t at, std::size_t n) {
    char* out = &block_[fill_];
    fill_ += n;
    if (at < key.size()) {
      const std::size_t k = std::min(n, key.size() - at);
      std::memcpy(out, key.data() + at, k);
      out += k, at += k, n -= k;
    }
    if (n > 0 && at == key.size()) *out++ = static_cast<char>(mark::field), ++at, --n;
    if (n > 0) std::memcpy(out, record.data() + (at - key.size() - 1), n);
  }

  void put_counted(STR key, STR record) {
    const std::size_t size = block_.size();
    const std::size_t image = key.size() + 1 + record.size();
    std::size_t piece = image + 2;
    if (fill_ != counted_header && fill_ + piece > size - counted_header) write_block();
    std::size_t at = 0;
    while (piece > size - counted_header) {
      continued_ = true;
      records_ended_ = 0;
      put_u16(&block_[fill_], static_cast<std::uint32_t>(size - 6));
      fill_ += 2;
      copy_image(key, record, at, size - 6);
      at += size - 6;
      write_block();
      piece -= size - 6;
    }
    ++records_ended_;
    continued_ = false;
    put_u16(&block_[fill_], static_cast<std::uint32_t>(piece - 2));
    fill_ += 2;
    copy_image(key, record, at, piece - 2);
  }

  // Writes the block; at the end of a reel of a disk unit the operator mounts the next one.
  void write_block() {
    if (session_.counted()) {
      put_u16(&block_[0], static_cast<std::uint32_t>(records_ended_));
      put_u16(&block_[2], continued_ ? 1 : 0);
      std::fill(block_.begin() + static_cast<std::ptrdiff_t>(fill_), block_.end(), '\0');
    }
    while (MTwrite(session_.unit(), block_) != 0) {
      TapeUnit& u = session_.entry();
      const int tape_mode = session_.stmt().tape_mode;
      if (tape_mode == 4 || (u.type != 'F' && u.type != 'D')) mfatal(msg::tape_write_failed, tape_errno);
      printmsg(msg::tape_reel_ended, u.reel);
      printmsg(msg::tape_mount_next);
      (void)MTrewind(session_.unit());
      if (first_reel_ < 0) first_reel_ = u.reel;
      for (;;) {
        if (session_.prompt_next_reel() != 0) fatal_error(unwind_code::normal_end);
        TapeUnit& next = session_.entry();
        next.reel = first_reel_ + 1;
        if (tape_mode < 1 || tape_mode > 3) break;
        if (MTwrite_label(session_.unit(), next.text2, next.text1, tape_mode) == 0) break;
        warning(msg::tape_label_not_written);
        next.reel = 1;
      }
      first_reel_ = session_.entry().reel;
    }
    fill_ = session_.counted() ? counted_header : 0;
    records_ended_ = 0;
  }

  TapeSession& session_;
  std::string block_;
  std::size_t fill_ = 0;
  int records_ended_ = 0;
  bool continued_ = false;
  int first_reel_ = -1;
  std::int64_t dumped_ = 0;
};

// The record being loaded, and its storing.
class RecordLoader {
 public:
  explicit RecordLoader(TapeSession& session) : session_(session) {
    table_ref* first = session.statement().top()->first_table();
    file_ = first ? first->open_file.get() : nullptr;
    key_limit_ = file_ && file_->max_key > 0 ? static_cast<std::size_t>(file_->max_key) : 255;
  }

  void append(char ch) {
    if (in_key_) {
      if (ch == mark::field) {
        in_key_ = false;
        return;
      }
      if (key_.size() < key_limit_) {
        key_ += ch;
      } else if (!key_too_long_) {
        key_too_long_ = true;
      }
      ++key_length_;
      return;
    }
    record_ += ch;
  }
  bool key_complete() const { return !in_key_; }
  bool ended() const { return ended_; }
  std::int64_t loaded() { return session_.top().rows_taken; }

  // Stores the record collected, and makes ready for the next; after the FIRST limit the load
  // is over.
  void store() {
    if (key_too_long_)
      warning(msg::tload_key_too_long, static_cast<std::int32_t>(key_length_));
    else
      load_one();
    reset();
    const query_block& top = session_.top();
    if (top.first_limit > 0 && top.rows_taken >= top.first_limit) ended_ = true;
  }

 private:
  void reset() {
    key_.clear();
    record_.clear();
    key_length_ = 0;
    in_key_ = true;
    key_too_long_ = false;
  }

  void load_one() {
    query_block& top = session_.top();
    const stmt_block& st = session_.stmt();
    std::string key, record;
    if (map_record(session_.entry(), key_, record_, false, key, record)) {
      key_ = std::move(key);
      record_ = std::move(record);
    }
    if (top.where) {
      table_ref* first = top.first_table();
      first->key = key_;
      first->record = record_;
      table_release_values(*first);
      if (eval_predicate(top, top.where.get(), {}, false, true) != Truth::true_) return;
    }
    if (top.sample_interval > 1) {
      if (++top.sample_counter >= top.sample_interval) top.sample_counter = 0;
      if (top.sample_counter != 0) return;
    }
    if (!file_) return;
    int status = 0;
    if (!st.modes.overwrite) {
      (void)DBread(*file_, key_, status);
      if (status == read_status::found) {
        warning(msg::tload_record_exists, key_);
        return;
      }
    }
    while (DBwrite(*file_, key_, record_, 0, status) != WriteResult::written) {
      printmsg(msg::tload_write_failed, key_);
      std::string answer(input('?', 200, 0));
      while (!answer.empty() && answer.back() == ' ') answer.pop_back();
      while (!answer.empty() && answer.front() == ' ') answer.erase(0, 1);
      if (answer == "Q" || answer == "q") fatal_error(unwind_code::normal_end);
      if (answer == "i") return;
    }
    ++top.rows_taken;
    if (names_each_record(st))
      Pprintmsg(st.print_channel, msg::tload_record_loaded.number, static_cast<std::int32_t>(top.rows_taken),
                key_);
  }

  TapeSession& session_;
  FDESC* file_ = nullptr;
  std::size_t key_limit_ = 255;
  std::string key_, record_;
  std::size_t key_length_ = 0;
  bool in_key_ = true;
  bool key_too_long_ = false;
  bool ended_ = false;
};

void load_counted(TapeSession& session, RecordLoader& loader) {
  const std::size_t size = session.block_size();
  while (!loader.ended()) {
    int status = 0;
    const std::string block = MTread(session.unit(), status);
    if (status != 0) {
      if (tape_errno != tape_status::file_mark && tape_errno != tape_status::no_more_data)
        mwarning(msg::tload_read_failed, tape_errno >= 800 ? 0 : tape_errno);
      return;
    }
    if (block.size() < counted_header) fatal(msg::tload_block_damaged);
    std::uint32_t ended = get_u16(block.data());
    const std::uint32_t continued = get_u16(block.data() + 2);
    if (continued > 1) fatal(msg::tload_block_damaged);
    std::size_t at = counted_header;
    const std::size_t end = std::min(size, block.size());
    for (;;) {
      if (at + 2 > end) {
        if (ended > 0) fatal(msg::tload_block_damaged);
        break;
      }
      const std::size_t length = get_u16(block.data() + at);
      at += 2;
      if (length > end - at) fatal(msg::tload_block_damaged);
      for (std::size_t i = 0; i < length; ++i) loader.append(block[at + i]);
      at += length;
      if (ended == 0) break;
      loader.store();
      if (loader.ended() || --ended == 0) break;
    }
  }
}

// The label that begins a reel of a plain load: shown, its reel checked with the operator, and
// its block size taken. True when the operator took a reel out of turn, whose data up to the
// first end of a record belongs to a reel not loaded.
bool take_label(TapeSession& session, STR block, int expected_reel) {
  std::string shown(block);
  for (char& ch : shown)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E) ch = '.';
  printmsg(msg::tape_label_written, shown);
  TapeLabelRead label;
  tape_label_parse(block, label);
  bool out_of_turn = false;
  if (label.reel != expected_reel) {
    printmsg(msg::tape_reel_number, expected_reel, label.reel);
    printmsg(msg::tape_reel_accept);
    const std::string answer(input(0, 256, 0));
    if (answer != "y" && answer != "Y") fatal_error(unwind_code::normal_end);
    out_of_turn = true;
  }
  TapeUnit& u = session.entry();
  const std::int32_t size = label.block_size;
  if (size != u.block_size || u.is_cartridge()) {
    if (size < 16 || size > MTbufsiz || (u.is_cartridge() && size % 512 != 0)) {
      printmsg(msg::tape_block_size_unusable, size);
    } else if (size != u.block_size) {
      // A disk file's blocks lie at multiples of the size: the data begins one new block in.
      const bool moved = u.type != 'F' || MTtake_label_block_size(session.unit(), size);
      u.block_size = size;
      printmsg(msg::tape_label_block_size, size);
      if (!moved) printmsg(msg::tape_label_reposition_failed);
    }
  }
  return out_of_turn;
}

void load_plain(TapeSession& session, RecordLoader& loader) {
  const bool mode_two = session.stmt().tape_mode == 2;
  bool first_of_reel = true;
  bool found_end = false;
  bool skipping = false;  // up to the first end of a record, after a reel out of turn
  int expected_reel = 1;
  char pending = 0;  // a 0xFF or 0xFE decided by the next byte
  while (!loader.ended()) {
    int status = 0;
    const std::string block = MTread(session.unit(), status);
    if (status != 0) {
      const TapeUnit& u = session.entry();
      if (tape_errno == tape_status::file_mark && (u.type == 'D' || u.type == 'F')) {
        printmsg(msg::tape_reel_ended, u.reel);
        printmsg(msg::tape_mount_next);
        (void)MTrewind(session.unit());
        if (session.prompt_next_reel() != 0) fatal_error(unwind_code::normal_end);
        (void)MTrewind(session.unit());
        ++session.entry().reel;
        ++expected_reel;
        first_of_reel = true;
        continue;
      }
      if (tape_errno == tape_status::file_mark || tape_errno == tape_status::no_more_data) break;
      mfatal(msg::tload_read_failed, tape_errno >= 800 ? 0 : tape_errno);
    }
    std::size_t i = 0;
    if (first_of_reel && block.size() >= 2 && block[0] == '\xFF' && block[1] == 'L') {
      if (take_label(session, block, expected_reel)) skipping = true;
      i = block.size();
    }
    first_of_reel = false;
    for (; i < block.size() && !loader.ended(); ++i) {
      const char ch = block[i];
      // A reel taken out of turn begins with the end of a record loaded from the one before.
      if (skipping) {
        if (pending == end_mark && ch == end_letter) {
          found_end = true;
          (void)MTskip_file(session.unit());
          return;
        }
        pending = ch == end_mark ? end_mark : 0;
        if (ch == mark::text) skipping = false;
        continue;
      }
      if (pending == end_mark) {
        pending = 0;
        if (ch == end_letter) {
          if (loader.key_complete()) loader.store();
          found_end = true;
          (void)MTskip_file(session.unit());
          return;
        }
      } else if (pending == mark::field) {
        pending = 0;
        if (ch == mark::text) {
          if (mode_two || !loader.key_complete()) loader.append(mark::field);
          if (loader.key_complete()) loader.store();
          found_end = true;
          continue;
        }
        loader.append(mark::field);
      }
      if (ch == end_mark || (ch == mark::field && !mode_two && loader.key_complete())) {
        pending = ch;
      } else if (ch == mark::text) {
        if (loader.key_complete()) loader.store();
        found_end = true;
      } else {
        loader.append(ch);
      }
    }
  }
  if (!found_end) warning(msg::tload_no_record_end);
}

// NOPAGE: the terminal does not pause at the end of each page of the records a dump or a load
// names, while it runs; the pause comes back however it ends.
class PagePauseOff {
 public:
  explicit PagePauseOff(const stmt_block& st) {
    if (!(st.options & stmt_option::no_page) || !Pctrl[0].unit) return;
    terminal_ = Pctrl[0].unit.get();
    paused_ = (terminal_->flags & pu::pause) != 0;
    terminal_->flags &= ~pu::pause;
  }
  ~PagePauseOff() {
    if (terminal_ && paused_ && Pctrl[0].unit.get() == terminal_) terminal_->flags |= pu::pause;
  }
  PagePauseOff(const PagePauseOff&) = delete;
  PagePauseOff& operator=(const PagePauseOff&) = delete;

 private:
  PrintUnit* terminal_ = nullptr;
  bool paused_ = false;
};

}  // namespace

class ReformatTape::session final : public TapeSession {
 public:
  using TapeSession::TapeSession;
};

ReformatTape::ReformatTape(QueryStatement& statement) {
  stmt_block& st = *statement.top()->stmt;
  const int unit = st.modes.tape_drive_given ? st.modes.tape_drive : 0;
  if (!tape_unit_of(unit)) {
    warning(msg::tape_unit_bad);
    return;
  }
  session_ = std::make_unique<session>(statement, unit);
  if (!session_->set_up()) return;
  TapeUnit& u = session_->entry();
  u.reel = 1;
  if (st.tape_mode != 0 && st.tape_mode != 4 && u.type != 'F' &&
      MTwrite_label(unit, u.text2, u.text1, st.tape_mode) != 0)
    fatal(msg::tape_label_not_written);
  ready_ = true;
}

ReformatTape::~ReformatTape() = default;

bool ReformatTape::write(STR block) { return ready_ && MTwrite(session_->unit(), block) == 0; }

void ReformatTape::finish(std::int64_t count) {
  if (!ready_) return;
  if (MTwrite_filemark(session_->unit()) != 0)
    mwarning(msg::tape_file_mark_failed, tape_errno >= 800 ? 0 : tape_errno);
  if (!session_->stmt().summary_suppressed)
    printmsg(msg::tdump_records_dumped, static_cast<std::int32_t>(count));
}

std::int64_t run_tdump(QueryStatement& statement) {
  query_block& top = *statement.top();
  stmt_block& st = *top.stmt;
  const PagePauseOff no_pause(st);
  const int unit = st.modes.tape_drive_given ? st.modes.tape_drive : 0;
  if (!tape_unit_of(unit)) {
    warning(msg::tape_unit_bad);
    return -1;
  }
  TapeSession session(statement, unit);
  if (!session.set_up()) return -1;
  TapeUnit& u = session.entry();
  u.reel = 1;
  if (st.tape_mode != 0 && st.tape_mode != 4 && u.type != 'F' &&
      MTwrite_label(unit, u.text2, u.text1, st.tape_mode) != 0)
    fatal(msg::tape_label_not_written);
  if (table_ref* first = top.first_table()) {
    first->whole_record = true;
    first->needs_record = true;
    first->read_record = true;
  }
  DumpWriter writer(session);
  const std::int64_t count = query_run(statement, &writer);
  if (count < 0) return -1;
  writer.finish();
  if (MTwrite_filemark(session.unit()) != 0)
    mwarning(msg::tape_file_mark_failed, tape_errno >= 800 ? 0 : tape_errno);
  if (!st.summary_suppressed) printmsg(msg::tdump_records_dumped, static_cast<std::int32_t>(writer.dumped()));
  return writer.dumped();
}

std::int64_t run_tload(QueryStatement& statement) {
  query_block& top = *statement.top();
  stmt_block& st = *top.stmt;
  const PagePauseOff no_pause(st);
  const int unit = st.modes.tape_drive_given ? st.modes.tape_drive : 0;
  if (!tape_unit_of(unit)) {
    warning(msg::tape_unit_bad);
    return -1;
  }
  TapeSession session(statement, unit);
  if (!session.set_up()) return -1;
  top.rows_taken = 0;
  RecordLoader loader(session);
  if (session.counted())
    load_counted(session, loader);
  else
    load_plain(session, loader);
  if (!st.summary_suppressed) printmsg(msg::tload_records_loaded, static_cast<std::int32_t>(loader.loaded()));
  return loader.loaded();
}

}  // namespace kestrune
