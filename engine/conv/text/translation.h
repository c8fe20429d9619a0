#pragma once
// File translation: the TRANS function and the T conversion read a field of a record of another
// file, named as the account's VOC names it. The files stay open in a small cache between
// calls, and the cache is emptied whenever a record is written or deleted in this process.
//
// A T code is "T[DICT ]file;c[v];i;o[;b]": the file, a translation letter with an optional
// value number v, the field read on input (i) and on output (o); an empty i or o leaves the
// value as it stands that way. b, for breaking on a field, is accepted and not used. The
// letters say what a missing record gives: C the value itself, X the empty text, V the value
// unchanged as bad data, I as V on input and as C on output, O as C on input and as V on
// output.

#include <functional>
#include <string>

#include "base/str.h"
#include "conv/hooks.h"

namespace kestrune {

struct FDESC;

/// Outcomes of `trans`, as STATUS() reports them.
namespace trans_status {
inline constexpr int found = 0;      // every record was read
inline constexpr int no_file = 1;    // the VOC names no such file, or it cannot be opened
inline constexpr int missing = 2;    // a record is missing
inline constexpr int bad_field = 3;  // the field is not a whole number
}  // namespace trans_status

/// Reads `field` (a number: 0 the id, -1 the whole record) from the record of each id in `ids`
/// (parted by value marks) in the file that `file_name` ("DICT name" for a dictionary) names in
/// `voc`. The results are parted by value marks, the marks within each lowered one level when
/// there are several ids. `error_code` says what a missing record gives: "C" its id, "N" its
/// id also for an empty field, "V" the empty text with warning 20052, anything else the empty
/// text. While an index update is evaluating the record being written, that record's image is
/// read instead of the file.
std::string trans(FDESC& voc, STR file_name, STR ids, STR field, STR error_code, int& status);

/// Closes the files that the translations keep open.
void transclear();
void trans_cache_init();
/// Calls `visit` with each file the translations keep open, until it returns false.
void trans_cache_files(const std::function<bool(const FDESC&)>& visit);
void trans_cache_free();

/// The T conversion, over the account's VOC.
class TFileTranslation final : public FileTranslation {
 public:
  explicit TFileTranslation(FDESC& voc) : voc_(voc) {}
  ConvStatus translate(STR value, STR code, bool input, std::string& out) override;
  std::string trans(STR file, STR ids, STR field, STR error_code, int& status) override;

 private:
  FDESC& voc_;
};

}  // namespace kestrune
