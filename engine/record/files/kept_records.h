#pragma once
// The records of a file's ids as reads found them, found or not, kept from one statement to the
// next while the file's change count stands. The parse of a statement reads its words from the
// account's VOC; the next statement finds them here until any process changes the VOC, or this
// process writes or deletes a record of it, or a rollback gives a change of it up.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/str.h"

namespace kestrune {

struct FDESC;

class KeptRecords {
 public:
  /// Makes what is kept good for reads of `file` from now on: forgets it all when `file` is
  /// another file, when the file's count moved since it was read, or when the file's changes are
  /// not counted (on another host, a directory file, no installation): then what is kept lasts
  /// only until the next `start`.
  void start(const FDESC& file);
  /// As `start`, for a store that must stay good at every read: false, with nothing kept, when
  /// the file's changes are not counted.
  bool current(const FDESC& file);
  /// The record of `id` as a read of `file` found it: null when nothing is kept for it (nothing is
  /// ever kept for another file than the one of the last `start`).
  const std::optional<std::string>* find(const FDESC& file, STR id) const;
  /// Keeps what a read of `id` in `file` found; nothing once `capacity` ids are kept.
  void keep(const FDESC& file, STR id, std::optional<std::string> record);
  /// Forgets every record kept.
  void forget() { records_.clear(); }

  static constexpr std::size_t capacity = 4096;

 private:
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(STR id) const { return std::hash<STR>{}(id); }
  };
  bool holds(const FDESC& file) const;

  std::uint64_t device_ = 0, inode_ = 0;
  std::optional<std::uint64_t> count_;  // the file's count when the records were read
  std::unordered_map<std::string, std::optional<std::string>, IdHash, std::equal_to<>> records_;
};

/// The words of statements as this process read them from its VOC.
KeptRecords& kept_voc_words();

/// What this process keeps of the records it read by id from the files of its statements
/// (dictionaries, the VOC, the SQL catalog), good for a read of `file` now: null when nothing is
/// kept for it, as when its changes are not counted or its reads are counted in its statistics.
/// A few files are kept at once; a file not kept takes the place of the one used longest ago.
KeptRecords* kept_records(const FDESC& file);

/// Record `id` of `file` as a read finds it, through what this process keeps of the file's
/// records (`kept_records`): what a read found, the record or its absence, is kept; a read that
/// failed is not. Nothing when the record is not there or could not be read.
std::optional<std::string> read_kept(FDESC& file, STR id);

}  // namespace kestrune
