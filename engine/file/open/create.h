#pragma once
// Making new, empty files: directory files, static hashed, B-tree, distributed and dynamic files,
// laid out so that `DBopen` opens them and every group is one free item.

#include <cstdint>
#include <string>

namespace kestrune {

/// What a new file is to be. The dynamic-file values are used only for type 30.
struct NewFile {
  int type = 30;  // 1 or 19 directory, 2 to 18 static hashed, 25 B-tree, 27 distributed, 30 dynamic
  std::int64_t modulus = 1;
  int separation = 4;  // group size in 512-byte units
  int hash_type = 20;
  int merge_load = 50;
  int split_load = 80;
  std::int64_t large_record = 1600;  // kept at most a group's data area
  int mode = 0666;                   // of new files, less the umask; directories get 0777 less it
  int layout = 0;                    // header layout 1, 3 or 5; 0 takes the configuration's
  std::string owner;  // the user (name or number) the file is given to; empty or "0": the maker
};

/// Makes the file at `path`. Returns 0 when the file exists completely, or -1 after a printed
/// message; a file that cannot be finished is removed again, so nothing is left of it. Refuses a
/// path that exists. A distributed file starts with an empty part list. A file that root makes
/// without naming an owner, in an installation that has an administrator, is given to the
/// administrator (with a message saying so), unless it belongs to the SQL catalog.
[[nodiscard]] int do_mkdb(const std::string& path, const NewFile& wanted);

/// Removes a file that `do_mkdb` made: the file, or a directory with everything in it (the
/// indexes of a table included).
void remove_new_file(const std::string& path);

}  // namespace kestrune
