#include "query/parse/names/file_list.h"

#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "query/parse/query_files.h"

namespace kestrune {

file_entry* query_file_entry(QueryStatement& statement, QueryFiles& files, STR name, bool dictionary_as_data,
                             STR voc_record) {
  stmt_block* stmt = statement.stmt();
  std::string resolved(name);
  if (const std::optional<STR> key = voc_record.empty() ? std::nullopt : dyn_xtract(voc_record, 9, 0, 0)) {
    if (!key->empty() && *key != sql_null_text() && resolved.size() > key->size())
      resolved.resize(resolved.size() - key->size() - 1);
  }
  for (const auto& entry : stmt->files)
    if (entry->name == resolved && entry->dictionary_as_data == dictionary_as_data) {
      ++entry->use_count;
      return entry.get();
    }
  auto entry = std::make_unique<file_entry>();
  entry->name = resolved;
  entry->dictionary_as_data = dictionary_as_data;
  if (dictionary_as_data) {
    entry->data_path = files.voc_path(resolved, "DICT").value_or("");
    entry->dictionary_path = files.voc_path("DICT.DICT", "").value_or("");
  } else if (!voc_record.empty()) {
    entry->data_path = dyn_extract(voc_record, 2, 0, 0);
    entry->dictionary_path = dyn_extract(voc_record, 3, 0, 0);
  } else {
    entry->data_path = files.voc_path(resolved, "").value_or("");
    entry->dictionary_path = files.voc_path(resolved, "DICT").value_or("");
  }
  stmt->files.push_back(std::move(entry));
  return stmt->files.back().get();
}

namespace {

void temp_items_delete(table_ref& table) {
  FDESC* dictionary = table.using_dictionary                 ? table.using_dictionary.get()
                      : table.file && table.file->dictionary ? table.file->dictionary.get()
                                                             : nullptr;
  if (dictionary)
    for (const auto& [name, content] : table.temporary_items)
      if (content.empty()) (void)DBdelete(*dictionary, name, 0);  // a clean-up of the query's own items
  table.temporary_items.clear();
}

class TablesCloseListener : public BlockReleaseListener {
 public:
  void tables_closing(QueryStatement& statement) override { query_tables_close(statement); }
  void table_released(QueryStatement& /*statement*/, table_ref& /*table*/) override {}
};

TablesCloseListener tables_close_instance;

}  // namespace

void query_tables_close(QueryStatement& statement) {
  for (const auto& block : statement.blocks) {
    for (const auto& table : block->tables) temp_items_delete(*table);
    if (block->own_target) temp_items_delete(*block->own_target);
  }
}

void plug_query_tables_close() { set_block_release_listener(&tables_close_instance); }

}  // namespace kestrune
