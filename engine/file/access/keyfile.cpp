#include "file/access/keyfile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "base/messages/fatal.h"
#include "base/records/dynamic_array.h"
#include "file/access/accounts.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "platform/segments/system_segment.h"

namespace kestrune {

namespace {

constexpr int data_attribute = 2, dict_attribute = 3, pdict_attribute = 5;

DataNameEncoder data_name_encoder = nullptr;

bool starts_with_word(STR text, STR word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
  return true;
}

std::optional<std::string> read_voc(FDESC& voc, STR key) {
  int status = 0;
  std::string record = DBread(voc, key, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

char kind_of(STR record) {
  const std::string type = dyn_extract(record, 1, 0, 0);
  return type.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
}

int q_pointer_depth() {
  const int depth = DBshmseg ? DBshmseg->config.qpointer_depth : default_config().qpointer_depth;
  return std::max(depth, 1);
}

/// The value number (1-based) of `x` among the values of field `f`, or 0.
int value_position(STR record, int f, STR x) {
  const std::string field = dyn_extract(record, f, 0, 0);
  int n = 1;
  for (std::size_t start = 0;; ++n) {
    const std::size_t end = std::min(field.find(mark::value, start), field.size());
    if (STR(field).substr(start, end - start) == x) return field.empty() ? 0 : n;
    if (end >= field.size()) return 0;
    start = end + 1;
  }
}

std::string upper(STR text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

/// The VOC of the account a Q pointer leads into, with the account's directory; closed when the
/// search ends or moves on to yet another account.
struct AccountVoc {
  OwnedFile file;
  std::string directory;
};

/// Opens the VOC of the account `name`; nothing when the account or its VOC cannot be found.
std::unique_ptr<AccountVoc> open_account_voc(STR name) {
  const std::optional<std::string> directory = getacct(name);
  if (!directory) return nullptr;
  auto voc = std::make_unique<AccountVoc>();
  int status = 0;
  voc->file = OwnedFile::open(*directory + "/VOC", status, open_flag::closable);
  if (!voc->file) return nullptr;
  voc->directory = *directory;
  return voc;
}

/// A path given in another account's VOC is taken from that account's directory, unless it is
/// absolute or names a file of another host ("host!/path").
bool needs_account_prefix(STR path) {
  if (path.starts_with('/')) return false;
  const std::size_t bang = path.find('!', 1);
  return bang == STR::npos || bang + 1 >= path.size() || path[bang + 1] != '/';
}

/// A name as given: "DICT name", "PDICT name" or "name", with a sub name after a comma.
struct FileName {
  int attribute = data_attribute;
  std::string file_name, sub_name;
  std::string whole() const { return file_name + "," + sub_name; }
};

FileName parse_file_name(STR name) {
  FileName parsed;
  if (name.size() > 4 && starts_with_word(name, "DICT ")) {
    parsed.attribute = dict_attribute;
    name.remove_prefix(5);
  } else if (name.size() >= 6 && starts_with_word(name, "PDICT ")) {
    parsed.attribute = pdict_attribute;
    name.remove_prefix(6);
  }
  parsed.file_name = std::string(name);
  if (const std::size_t comma = parsed.file_name.find(','); comma != std::string::npos) {
    parsed.sub_name = parsed.file_name.substr(comma + 1);
    parsed.file_name.resize(comma);
  }
  return parsed;
}

/// The walk from a name through F, Q and K records, across accounts, to the F record that
/// describes the file.
struct VocWalk {
  enum class Step { file, more, end };

  FDESC& voc;
  const VocReader reader;
  const std::string file_name, whole;
  std::string sub_name;
  std::string data_name;                // the data file of a multi-level file
  std::unique_ptr<AccountVoc> account;  // the account the last Q pointer led into
  std::optional<std::string> record;
  int keyword = 0;

  VocWalk(FDESC& caller_voc, VocReader voc_reader, const FileName& name)
      : voc(caller_voc),
        reader(voc_reader ? voc_reader : read_voc),
        file_name(name.file_name),
        whole(name.whole()),
        sub_name(name.sub_name) {}

  /// The VOC being read: the caller's, or that of the account the last Q pointer led into.
  FDESC& current() { return account ? *account->file : voc; }

  /// True at the F record; false when the name is no file pointer (`keyword` set for a K record).
  bool run() {
    record = reader(voc, file_name);
    if (!record && !next_by_whole_name()) return false;
    data_name = sub_name.empty() ? file_name : sub_name;
    for (int step = 0;; ++step) {
      switch (follow(step)) {
        case Step::file: return true;
        case Step::end: return false;
        case Step::more: break;
      }
    }
  }

 private:
  Step follow(int step) {
    const char kind = kind_of(*record);
    if (kind == 'F') return follow_file();
    if (kind == 'K' && sub_name.empty()) {
      keyword = static_cast<int>(std::strtol(dyn_extract(*record, 2, 0, 0).c_str(), nullptr, 10));
      return Step::end;
    }
    if (kind == 'Q') return step > q_pointer_depth() ? Step::end : follow_q_pointer();
    return next_by_whole_name() ? Step::more : Step::end;
  }

  /// "name,sub" as a record of its own, once a sub name has not been found otherwise.
  bool next_by_whole_name() {
    if (sub_name.empty()) return false;
    record = reader(current(), whole);
    sub_name.clear();
    return record.has_value();
  }

  Step follow_file() {
    const bool multi_level = starts_with_word(dyn_extract(*record, 4, 0, 0), "M");
    if (sub_name.empty() || multi_level) return Step::file;
    // A sub name on a single-level file names a record of its own.
    std::optional<std::string> own = reader(current(), whole);
    if (!own && sub_name == file_name) own = record;
    if (!own) return Step::end;
    record = own;
    sub_name.clear();
    return kind_of(*record) == 'F' ? Step::file : Step::more;
  }

  Step follow_q_pointer() {
    std::string target = dyn_extract(*record, 3, 0, 0);
    if (target.empty()) target = "VOC";
    if (const std::size_t comma = target.find(','); comma != std::string::npos) {
      if (sub_name.empty()) sub_name = target.substr(comma + 1);
      target.resize(comma);
    }
    data_name = sub_name.empty() ? target : sub_name;
    // A pointer that names an account is followed in that account's VOC.
    if (const std::string name = dyn_extract(*record, 2, 0, 0); !name.empty()) {
      account = open_account_voc(name);
      if (!account) return Step::end;
    }
    record = reader(current(), target);
    if (!record) record = reader(current(), upper(target));
    if (!record) return Step::end;
    const char kind = kind_of(*record);
    if (kind == 'F') {
      sub_name.clear();
      return Step::file;
    }
    return kind == 'Q' ? Step::more : Step::end;
  }
};

/// The field of the F record asked for: the name's own, or the dictionary that `dict` names.
int attribute_asked(STR dict, int attribute) {
  while (!dict.empty() && (dict.front() == ' ' || dict.front() == '\t')) dict.remove_prefix(1);
  if (starts_with_word(dict, "DICT")) return dict_attribute;
  if (starts_with_word(dict, "PDICT")) return pdict_attribute;
  return attribute;
}

/// The OS name of a data file of a multi-level file whose F record does not list it: named as
/// a directory file names its records. Nothing when the name would be another listed data file's.
std::optional<std::string> encoded_data_name(STR record, const std::string& data_name) {
  std::string os_name = data_name_encoder(data_name);
  // A long name cut to its first 14 characters would be another listed data file's.
  if (os_name.size() > 14 && value_position(record, 8, STR(os_name).substr(0, 14)) > 0) return std::nullopt;
  return os_name;
}

}  // namespace

void set_data_name_encoder(DataNameEncoder encoder) { data_name_encoder = encoder; }

KeyFile DBkeyfile(FDESC& voc, STR dict, STR name, VocReader reader) {
  const FileName parsed = parse_file_name(name);
  VocWalk walk(voc, reader, parsed);
  KeyFile result;
  if (!walk.run()) {
    result.keyword = walk.keyword;
    return result;
  }
  const STR record = *walk.record;
  const int attribute = dict.empty() ? parsed.attribute : attribute_asked(dict, parsed.attribute);
  std::string path = dyn_extract(record, attribute, 0, 0);
  if (path.empty()) {
    result.path = std::string();
    return result;
  }
  if (walk.account && needs_account_prefix(path)) path = walk.account->directory + "/" + path;
  if (attribute == data_attribute && starts_with_word(dyn_extract(record, 4, 0, 0), "M")) {
    if (const int position = value_position(record, 7, walk.data_name); position > 0) {
      path += "/" + dyn_extract(record, 8, position, 0);
    } else if (!data_name_encoder) {
      return result;
    } else if (const std::optional<std::string> os_name = encoded_data_name(record, walk.data_name)) {
      path += "/" + *os_name;
    } else {
      result.path = std::string();
      return result;
    }
  }
  result.path = path;
  return result;
}

}  // namespace kestrune
