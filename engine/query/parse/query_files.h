#pragma once
// What the grammar's actions ask of the files around a statement: opening a file by path or by
// its VOC name, reading and writing dictionary records, the transaction's view of a file, and
// the DATA stack. `engine_query_files` serves them from the account's VOC; tests plug tables.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/str.h"

namespace kestrune {

struct FDESC;

class QueryFiles {
 public:
  virtual ~QueryFiles() = default;
  /// Opens the file at `path`; null when it cannot be opened.
  virtual std::shared_ptr<FDESC> open_path(STR path) = 0;
  /// The OS path of part `part` ("" the data part, "DICT") of the file the VOC names `name`;
  /// none when the VOC has no such pointer.
  virtual std::optional<std::string> voc_path(STR name, STR part) = 0;
  /// The VOC record of `word`; none when the VOC has none.
  virtual std::optional<std::string> voc_record(STR word) = 0;
  /// Record `id` of `file`; none when it is missing or cannot be read.
  virtual std::optional<std::string> read(FDESC& file, STR id) = 0;
  /// What a read under an update lock found. With `found` and `absent` the lock is held until
  /// `write` or `release` gives it back; `failed` (the record could not be read, or the lock not
  /// had) says nothing of whether the record exists, so the caller must not write over it.
  struct LockedRead {
    enum class Outcome : std::uint8_t { found, absent, failed };
    Outcome outcome = Outcome::failed;
    std::string record;
  };
  /// Record `id` of `file` under an update lock.
  virtual LockedRead read_locked(FDESC& file, STR id) = 0;
  virtual bool write(FDESC& file, STR id, STR record) = 0;
  virtual void release(FDESC& file, STR id) = 0;
  virtual void remove(FDESC& file, STR id) = 0;
  /// Whether the active transaction holds cached updates of `file`.
  virtual bool has_updates(const FDESC& file) = 0;
  /// Whether `file` carries an SQL catalog area whose flag word lacks the bit that lets a query
  /// read it.
  virtual bool catalog_refuses(const FDESC& file) = 0;
  /// The dictionary name that an XML document's descriptor names; empty when none.
  virtual std::string xml_dictionary(const FDESC& file) = 0;
  /// Runs the dictionary compiler on `expression` as item `item` of the dictionary `dictionary`
  /// ("-N" for SQL, "-D" for the retrieval language); the compiled item when the compiler
  /// handed it back, none when it wrote it into the dictionary or failed.
  virtual std::optional<std::string> compile_item(STR dictionary, STR item, STR expression, bool sql) = 0;
  /// Puts a line on the DATA stack.
  virtual void data_add(STR text) = 0;
  /// A statement is about to change `target`: when it is the VOC, the records the VOC keeps
  /// read are dropped, so that later sentences see the changes.
  virtual void target_opened(const FDESC& /*target*/) {}
  /// Reads the saved list `name` into select list 0, as GET.LIST does without its message: the
  /// number of ids, or -1 after the message of a failure (also when no command level is plugged
  /// to read it).
  virtual int get_list(STR name);
  /// SET SQL VOCCACHE: the VOC's cached records are dropped; with `on` the VOC keeps the
  /// keyword and verb records it reads, up to `size` bytes, for the rest of the process.
  virtual void voc_cache(bool /*on*/, std::int32_t /*size*/) {}
};

/// The command level's GET.LIST, which `QueryFiles::get_list` calls; the process set-up plugs it.
using SavedListReader = int (*)(STR name);
void set_saved_list_reader(SavedListReader reader);

/// The engine's own: files found through `voc`, which must stay open while the statement is
/// parsed.
std::unique_ptr<QueryFiles> engine_query_files(FDESC& voc);

}  // namespace kestrune
