#pragma once
// Parses SQL statements into the query model over a table host: a VOC and one dictionary of the
// test's own.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "command/accounts/vocabulary.h"
#include "query/model/block.h"
#include "query/parse/lexer_host.h"
#include "query/parse/parser/parser.h"
#include "query/parse/query_files.h"

namespace kestrune::testing {

inline std::string rec(std::string text) {
  for (char& c : text)
    if (c == '^') c = '\xFE';
  return text;
}

class SqlHost : public LexerHost {
 public:
  std::map<std::string, std::string> dictionary, voc;
  int kind = 11;

  SqlHost() {
    voc["SET.SQL"] = rec("V^SETSQL^Q");
    voc["CREATE.VIEW"] = rec("V^CVIEW^Q");
    voc["CALL"] = rec("V^CALL^Q");
  }
  std::optional<std::string> dictionary_record(STR word) override { return find(dictionary, word); }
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
  int statement_kind() override { return kind; }
  std::uint32_t statement_options() override { return 0; }
  void set_tape_mode(int) override {}
  void set_record_tree_field(int) override {}
  bool dictionary_open() override { return !dictionary.empty(); }
  std::string expand_prompts(STR text) override { return std::string(text); }
  std::optional<std::string> continuation_line() override { return std::nullopt; }
  void keep_sentence(STR) override {}
  std::optional<ResolvedName> sql_column(STR word) override {
    if (auto found = find(dictionary, word)) return ResolvedName{263, *found, {}};
    return std::nullopt;
  }
  std::optional<std::string> catalog_table(STR) override { return std::nullopt; }
  std::optional<std::string> trigger_table(STR) override { return std::nullopt; }
  int sql_rewrite(std::string&, bool) override { return 0; }

 private:
  static std::optional<std::string> find(const std::map<std::string, std::string>& table, STR word) {
    const auto it = table.find(std::string(word));
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
};

/// Files of a test that gives none: nothing opens.
class NoQueryFiles : public QueryFiles {
 public:
  std::shared_ptr<FDESC> open_path(STR) override { return nullptr; }
  std::optional<std::string> voc_path(STR, STR) override { return std::nullopt; }
  std::optional<std::string> voc_record(STR) override { return std::nullopt; }
  std::optional<std::string> read(FDESC&, STR) override { return std::nullopt; }
  LockedRead read_locked(FDESC&, STR) override { return {LockedRead::Outcome::absent, {}}; }
  bool write(FDESC&, STR, STR) override { return false; }
  void release(FDESC&, STR) override {}
  void remove(FDESC&, STR) override {}
  bool has_updates(const FDESC&) override { return false; }
  bool catalog_refuses(const FDESC&) override { return false; }
  std::string xml_dictionary(const FDESC&) override { return {}; }
  std::optional<std::string> compile_item(STR, STR, STR, bool) override { return std::nullopt; }
  void data_add(STR) override {}
};

struct SqlParsed {
  int result = 0;
  std::string printed;
};

class SqlParseTest : public ::testing::Test {
 protected:
  /// Parses `text`, started with the verb `verb` (the VOC's processor name).
  // `statement_object`: the SQL statement the parse is for, as the call layer gives it.
  SqlParsed parse(const std::string& text, const std::string& verb, SQCURSOR* statement_object = nullptr) {
    query_block_free(statement_);
    parse_ = std::make_unique<QueryParse>(host_);
    parse_->statement = &statement_;
    parse_->files = files_ ? files_ : &no_files_;
    statement_.sql = true;
    statement_.building = query_block_new(statement_, nullptr);
    statement_.building->sql_statement = statement_object;
    parse_->lexer.query_sql_mode = true;
    parse_->lexer.start(text, verb, false);
    SqlParsed out;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
      out.result = query_parse(*parse_);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    out.printed = ::testing::internal::GetCapturedStdout();
    out.printed += ::testing::internal::GetCapturedStderr();
    return out;
  }

  SqlHost host_;
  NoQueryFiles no_files_;
  QueryFiles* files_ = nullptr;  // the files the actions reach, when a test gives them
  QueryStatement statement_;
  std::unique_ptr<QueryParse> parse_;
};

}  // namespace kestrune::testing
