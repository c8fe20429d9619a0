#pragma once
// Kestrune for programs that embed it: attach to an account of an installation, run sentences,
// and read, write and delete records of its files. This header is all an embedding program
// needs; it links with libkestrune.
//
// A record is a dynamic array: fields separated by `field_mark`, values within a field by
// `value_mark`, subvalues by `subvalue_mark`. A process holds at most one session, for the
// whole of its life in the engine: the engine ends with the session and cannot start again.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrune::embed {

inline constexpr char field_mark = '\xFE';
inline constexpr char value_mark = '\xFD';
inline constexpr char subvalue_mark = '\xFC';

/// A call the engine refused; `code()` is the engine's message number or result.
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class File;

/// This process attached to one account.
class Session {
 public:
  /// Attaches to `account`: a directory holding a VOC, or the name of an account of the
  /// installation that `ZEHOME` names. Throws `Error` when it is neither or cannot be opened,
  /// or when a session was made before in this process.
  explicit Session(const std::string& account);
  /// Releases what the session holds and ends the engine in this process.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Runs one sentence, as the shell would; its output goes to standard output. Returns 0 when
  /// it ran, else the number of the message it ended with, or -1 when a program it started
  /// failed without one.
  int run(const std::string& sentence);

  /// Opens the file that `name` names in the account's VOC; with `dictionary`, its dictionary.
  /// Throws `Error` when there is no such file or it cannot be opened.
  File open(const std::string& name, bool dictionary = false);
};

/// An open file of the session's account.
class File {
 public:
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  /// The record of `id`, or nothing when the file has none. Throws `Error` when it cannot be read.
  std::optional<std::string> read(const std::string& id);
  /// Writes `record` under `id`, replacing what was there. Throws `Error` when it is refused.
  void write(const std::string& id, const std::string& record);
  /// Deletes the record of `id`; deleting an absent record is no error. Throws `Error` when
  /// it is refused.
  void remove(const std::string& id);

 private:
  friend class Session;
  struct Open;
  explicit File(std::unique_ptr<Open> open);
  std::unique_ptr<Open> open_;
};

}  // namespace kestrune::embed
