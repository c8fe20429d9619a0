#include "conv/text/translation.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "record/files/open_by_name.h"
#include "record/index/index_update.h"

namespace kestrune {
namespace {

/// Files kept open between translations; the one used last is at the back.
constexpr std::size_t cached_files = 8;

struct CachedFile {
  std::uint64_t voc_device = 0, voc_inode = 0;
  std::string dict, name;
  FDESC file;
};

std::vector<std::unique_ptr<CachedFile>>& open_files() {
  static std::vector<std::unique_ptr<CachedFile>> files;
  return files;
}

struct FileName {
  STR dict, name;
};

FileName split_file_name(STR file_name) {
  const STR dict = "DICT ";
  if (file_name.size() > dict.size() && file_name.substr(0, dict.size()) == dict)
    return {"DICT", file_name.substr(dict.size())};
  return {STR(), file_name};
}

/// The open file that `file_name` names in `voc`, opened now when it is not in the cache.
FDESC* cached_file(FDESC& voc, STR file_name) {
  if (trans_cache_stale) transclear();
  const FileName n = split_file_name(file_name);
  auto& files = open_files();
  const auto found = std::find_if(files.begin(), files.end(), [&](const std::unique_ptr<CachedFile>& f) {
    return f->voc_device == voc.device && f->voc_inode == voc.inode && f->dict == n.dict && f->name == n.name;
  });
  if (found != files.end()) {
    std::rotate(found, found + 1, files.end());
    return &files.back()->file;
  }
  auto entry = std::make_unique<CachedFile>();
  if (DBopenfile(entry->file, voc, n.dict, n.name) != open_by_name::opened) return nullptr;
  entry->voc_device = voc.device;
  entry->voc_inode = voc.inode;
  entry->dict.assign(n.dict);
  entry->name.assign(n.name);
  if (files.size() == cached_files) {
    DBclose(files.front()->file);
    files.erase(files.begin());
  }
  files.push_back(std::move(entry));
  return &files.back()->file;
}

/// The record of `id`: the image under evaluation when an index update is computing this very
/// record, else the file's.
std::optional<std::string> read_record(FDESC& file, STR id) {
  const AkUpdateState& update = ak_update_state;
  if (update.record && update.id && update.device == file.device && update.inode == file.inode &&
      *update.id == id)
    return std::string(*update.record);
  int status = 0;
  std::string record = DBread(file, id, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

std::string field_of(STR record, STR id, int field) {
  if (field == 0) return std::string(id);
  if (field < 0) return std::string(record);
  return dyn_extract(record, field, 0, 0);
}

char code_letter(STR error_code) {
  return error_code.empty() ? 'X'
                            : static_cast<char>(std::toupper(static_cast<unsigned char>(error_code[0])));
}

}  // namespace

std::string trans(FDESC& voc, STR file_name, STR ids, STR field, STR error_code, int& status) {
  status = trans_status::found;
  const IntForm form = intform(field);
  if (!form.is_integer || form.stop != field.size()) {
    status = trans_status::bad_field;
    return {};
  }
  const int field_number = STRtoi(field);
  FDESC* file = cached_file(voc, file_name);
  if (!file) {
    status = trans_status::no_file;
    return {};
  }
  const char letter = code_letter(error_code);
  const bool several = ids.find(mark::value) != STR::npos;
  std::string out;
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t end = std::min(ids.find(mark::value, start), ids.size());
    const STR id = ids.substr(start, end - start);
    if (!first) out += mark::value;
    std::string result;
    if (const std::optional<std::string> record = read_record(*file, id)) {
      result = field_of(*record, id, field_number);
      if (result.empty() && letter == 'N') result.assign(id);
    } else {
      status = trans_status::missing;
      if (letter == 'C' || letter == 'N') result.assign(id);
      if (letter == 'V') warning(msg::record_not_in_file, id, file_name);
    }
    if (several) STRlower_marks(result);
    out += result;
    if (end == ids.size()) return out;
    start = end + 1;
  }
}

void transclear() {
  for (const std::unique_ptr<CachedFile>& f : open_files()) DBclose(f->file);
  open_files().clear();
  trans_cache_stale = 0;
}

void trans_cache_init() { transclear(); }

void trans_cache_files(const std::function<bool(const FDESC&)>& visit) {
  for (const std::unique_ptr<CachedFile>& cached : open_files())
    if (!visit(cached->file)) return;
}
void trans_cache_free() { transclear(); }

namespace {

/// A T code read into its parts.
struct TCode {
  std::string file;
  char letter = 'X';
  int value = 0;  // 0: the whole field
  std::string input_field, output_field;
};

std::optional<TCode> parse_t_code(STR code) {
  if (code.empty() || std::toupper(static_cast<unsigned char>(code[0])) != 'T') return std::nullopt;
  std::vector<STR> parts;
  STR rest = code.substr(1);
  for (;;) {
    const std::size_t semicolon = rest.find(';');
    parts.push_back(rest.substr(0, semicolon));
    if (semicolon == STR::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  if (parts.size() < 4 || parts.size() > 5 || parts[0].empty() || parts[1].empty()) return std::nullopt;
  TCode t;
  t.file.assign(parts[0]);
  t.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
  if (STR("CVXIO").find(t.letter) == STR::npos) return std::nullopt;
  const STR value = parts[1].substr(1);
  if (!value.empty()) {
    const IntForm form = intform(value);
    if (!form.is_integer || form.stop != value.size() || value[0] == '-') return std::nullopt;
    t.value = STRtoi(value);
  }
  for (const STR field : {parts[2], parts[3]}) {
    if (field.empty()) continue;
    const IntForm form = intform(field);
    if (!form.is_integer || form.stop != field.size()) return std::nullopt;
  }
  t.input_field.assign(parts[2]);
  t.output_field.assign(parts[3]);
  return t;
}

/// What a missing record gives, as the letters of TRANS: the value itself or bad data.
char missing_rule(char letter, bool input) {
  switch (letter) {
    case 'I': return input ? 'V' : 'C';
    case 'O': return input ? 'C' : 'V';
    default: return letter;
  }
}

}  // namespace

std::string TFileTranslation::trans(STR file, STR ids, STR field, STR error_code, int& status) {
  return kestrune::trans(voc_, file, ids, field, error_code, status);
}

ConvStatus TFileTranslation::translate(STR value, STR code, bool input, std::string& out) {
  const std::optional<TCode> t = parse_t_code(code);
  if (!t) {
    out += value;
    return ConvStatus::bad_code;
  }
  const std::string& field = input ? t->input_field : t->output_field;
  if (field.empty()) {
    out += value;
    return ConvStatus::ok;
  }
  const char rule = missing_rule(t->letter, input);
  // A missing record gives bad data under V; trans's own warning is for the function.
  const STR error_code = rule == 'V' ? STR("X") : STR(&rule, 1);
  const bool several = value.find(mark::value) != STR::npos;
  std::string converted;
  std::size_t start = 0;
  for (;;) {
    // Each value of a multivalued field is an id of its own.
    const std::size_t end = std::min(value.find(mark::value, start), value.size());
    int status = 0;
    std::string result =
        kestrune::trans(voc_, t->file, value.substr(start, end - start), field, error_code, status);
    if (status == trans_status::no_file || (status == trans_status::missing && rule == 'V')) {
      out += value;
      return status == trans_status::no_file ? ConvStatus::bad_code : ConvStatus::bad_data;
    }
    if (t->value > 0) result = dyn_extract(result, 1, t->value, 0);
    // Beside the other values, a translation's own values become subvalues, as in TRANS.
    if (several) STRlower_marks(result);
    converted += result;
    if (end == value.size()) break;
    converted += mark::value;
    start = end + 1;
  }
  out += converted;
  return ConvStatus::ok;
}

}  // namespace kestrune
