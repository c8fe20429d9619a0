#pragma once
// Parses SQL statements into the query model over a table host: a VOC and one dictionary of the
// test's own. The groups that are not SQL's (field names, comparison words, block markers) get
// small stand-ins here, so that the SQL actions are tested on their own.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "command/vocabulary.h"
#include "query/model/block.h"
#include "query/parse/lexer_host.h"
#include "query/parse/parser.h"
#include "query/parse/rule_groups.h"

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

/// The engine's actions, with stand-ins for the groups that are not SQL's.
inline const RuleActions& sql_test_actions() {
  static const RuleActions actions = [] {
    RuleActions a = query_rule_actions();
    a.group[static_cast<int>(RuleGroup::block_marker)] = [](QueryParse&, const RuleCall&) { return 0; };
    a.group[static_cast<int>(RuleGroup::retrieval_selection)] = [](QueryParse& q, const RuleCall& call) {
      if (call.rule >= 702 && call.rule <= 707) {  // coper: > = >= < <> <=
        static constexpr int codes[] = {1, 2, 3, 4, 5, 6};
        q.state.cmp_code = static_cast<std::int16_t>(codes[call.rule - 702]);
        call.result = ParseValue::code(q.state.cmp_code);
        return 0;
      }
      return 1;
    };
    a.group[static_cast<int>(RuleGroup::field_qualifier)] = [](QueryParse& q, const RuleCall& call) {
      if (call.rule != 624) return 1;  // fieldnm: FIELDNM savlex savcdsc
      auto ref = std::make_shared<field_ref>();
      ref->name = q.state.saved_lexeme.text;
      ref->record = q.state.saved_field_record;
      query_block* block = q.statement->building;
      ref->resolved_block = block;
      ref->scope = block ? block->first_table() : nullptr;
      q.state.current_field = ref;
      return 0;
    };
    return a;
  }();
  return actions;
}

struct SqlParsed {
  int result = 0;
  std::string printed;
};

class SqlParseTest : public ::testing::Test {
 protected:
  /// Parses `text`, started with the verb `verb` (the VOC's processor name).
  SqlParsed parse(const std::string& text, const std::string& verb) {
    query_block_free(statement_);
    parse_ = std::make_unique<QueryParse>(host_, sql_test_actions());
    parse_->statement = &statement_;
    parse_->files = files_;
    statement_.sql = true;
    statement_.building = query_block_new(statement_, nullptr);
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
  QueryFiles* files_ = nullptr;  // the files the actions reach, when a test gives them
  query_statement statement_;
  std::unique_ptr<QueryParse> parse_;
};

}  // namespace kestrune::testing
