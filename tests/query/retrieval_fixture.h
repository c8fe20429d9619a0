#pragma once
// Retrieval sentences parsed into the query model over the shipped vocabulary, a file CUST whose
// dictionary each test may extend, and files that open by path without a disk.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "command/accounts/vocabulary.h"
#include "file/descriptor.h"
#include "query/model/block.h"
#include "query/parse/lexer_host.h"
#include "query/parse/parser/parser.h"
#include "query/parse/query_files.h"

namespace kestrune::testing {

/// A record written with ^ for field marks and ] for value marks.
inline std::string rec(std::string text) {
  for (char& c : text) {
    if (c == '^') c = '\xFE';
    if (c == ']') c = '\xFD';
  }
  return text;
}

using Records = std::map<std::string, std::string>;

class RetrievalHost : public LexerHost, public QueryFiles {
 public:
  Records voc, dictionary;               // the VOC's extras and CUST's dictionary
  Records dict_dictionary;               // DICT.DICT
  std::map<std::string, Records> files;  // by path: the records of each file that opens
  std::vector<std::string> data_stack;
  std::vector<std::string> written, removed;
  std::set<std::string> unreadable;   // ids whose locked read fails, whatever the file
  std::set<std::string> unwritable;   // ids whose write fails
  std::vector<std::string> released;  // the ids whose locks were given back
  QueryStatement* statement = nullptr;

  RetrievalHost() {
    voc["CUST"] = rec("F^CUST^D_CUST");
    voc["DICT.DICT"] = rec("F^DICT.DICT^DICT.DICT");
    files[":CUST"];
    files["DICT:CUST"];
    files[":DICT.DICT"];
    files["DICT.DICT"];
  }

  // The lexer's host.
  std::optional<std::string> dictionary_record(STR word) override { return find(current_dictionary(), word); }
  std::optional<std::string> voc_record(STR word, bool) override {
    if (auto found = find(voc, word)) return found;
    for (const VocabularyRecord& r : vocabulary_flavours().front().records)
      if (r.id == word) return std::string(r.record);
    return std::nullopt;
  }
  std::optional<std::string> remote_record(STR, STR) override { return std::nullopt; }
  std::string file_path(STR word, STR part, bool) override {
    return std::string(part) + ":" + std::string(word);
  }
  int flavour_keyword(STR) override { return 0; }
  std::size_t longest_record_id() override { return 255; }
  int statement_kind() override { return statement ? static_cast<int>(statement->kind()) : 0; }
  std::uint32_t statement_options() override {
    return statement && statement->stmt() ? statement->stmt()->options : 0;
  }
  void set_tape_mode(int) override {}
  void set_record_tree_field(int) override {}
  bool dictionary_open() override { return true; }
  std::string expand_prompts(STR text) override { return std::string(text); }
  std::optional<std::string> continuation_line() override { return std::nullopt; }
  void keep_sentence(STR) override {}
  std::optional<ResolvedName> sql_column(STR) override { return std::nullopt; }
  std::optional<std::string> catalog_table(STR) override { return std::nullopt; }
  std::optional<std::string> trigger_table(STR) override { return std::nullopt; }
  int sql_rewrite(std::string&, bool) override { return 0; }

  // The files.
  std::shared_ptr<FDESC> open_path(STR path) override {
    const auto it = files.find(std::string(path));
    if (it == files.end()) return nullptr;
    auto file = std::make_shared<FDESC>();
    file->type = 30;
    paths_[file.get()] = it->first;
    return file;
  }
  std::optional<std::string> voc_path(STR name, STR part) override {
    if (!voc.count(std::string(name))) return std::nullopt;
    if (name == "DICT.DICT") return std::string("DICT.DICT");
    return std::string(part) + ":" + std::string(name);
  }
  std::optional<std::string> voc_record(STR word) override { return voc_record(word, false); }
  std::optional<std::string> read(FDESC& file, STR id) override { return find(records_of(file), id); }
  LockedRead read_locked(FDESC& file, STR id) override {
    if (unreadable.count(std::string(id))) return {LockedRead::Outcome::failed, {}};
    std::optional<std::string> record = read(file, id);
    if (!record) return {LockedRead::Outcome::absent, {}};
    return {LockedRead::Outcome::found, std::move(*record)};
  }
  bool write(FDESC& file, STR id, STR record) override {
    if (unwritable.count(std::string(id))) return false;
    records_of(file)[std::string(id)] = std::string(record);
    written.emplace_back(id);
    return true;
  }
  void release(FDESC&, STR id) override { released.emplace_back(id); }
  void remove(FDESC& file, STR id) override {
    records_of(file).erase(std::string(id));
    removed.emplace_back(id);
  }
  bool has_updates(const FDESC&) override { return false; }
  bool catalog_refuses(const FDESC&) override { return false; }
  std::string xml_dictionary(const FDESC&) override { return {}; }
  std::optional<std::string> compile_item(STR, STR, STR, bool) override { return std::nullopt; }
  void data_add(STR text) override { data_stack.emplace_back(text); }

 private:
  Records& current_dictionary() {
    if (statement && statement->top() && statement->top()->first_table()) {
      const table_ref* t = statement->top()->first_table();
      if (t->file && t->file->dictionary_as_data) return dict_dictionary;
    }
    return dictionary;
  }
  Records& records_of(FDESC& file) {
    const std::string& path = paths_[&file];
    if (path == "DICT:CUST") return dictionary;
    if (path == "DICT.DICT") return dict_dictionary;
    return files[path];
  }
  static std::optional<std::string> find(const Records& table, STR word) {
    const auto it = table.find(std::string(word));
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
  std::map<const FDESC*, std::string> paths_;
};

class RetrievalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.dictionary = {
        {"@ID", rec("D^0^^Key^10L^S")},         {"NAME", rec("D^1^^Name^12L^S")},
        {"CITY", rec("D^2^^^10L^S")},           {"BAL", rec("D^3^MD2^Balance^10R^S")},
        {"PHONES", rec("D^5^^Phone^8L^M^TEL")}, {"KINDS", rec("D^6^^^6L^M^TEL")},
        {"TEL", rec("PH^PHONES KINDS")},
    };
  }

  /// Parses `sentence` as the verb `verb` into a fresh statement; the parse result.
  int parse(STR sentence, STR verb = "LIST", bool pick = false) {
    query_block_free(statement_);
    statement_.pick_syntax = pick;
    query_block* top = query_block_new(statement_, nullptr);
    statement_.building = top;
    host_.statement = &statement_;
    parse_ = std::make_unique<QueryParse>(host_);
    parse_->statement = &statement_;
    parse_->files = &host_;
    parse_->lexer.start(sentence, verb, pick);
    return query_parse(*parse_);
  }

  query_block& top() { return *statement_.top(); }
  stmt_block& stmt() { return *statement_.stmt(); }
  table_ref& table() { return *top().first_table(); }
  /// The names of the output columns.
  std::vector<std::string> columns() {
    std::vector<std::string> out;
    for (const auto& c : top().output_columns) out.push_back(c->field_id_text);
    return out;
  }

  RetrievalHost host_;
  QueryStatement statement_;
  std::unique_ptr<QueryParse> parse_;
};

}  // namespace kestrune::testing
