#include <gtest/gtest.h>

#include "model_fixture.h"
#include "query/model/dict_item.h"

namespace kestrune {
namespace {

using testing::record;

class DictItems : public testing::ModelTest {
 protected:
  dict_item_desc describe(const field_ref& ref, const ColumnClause* clause = nullptr) {
    return dict_item_describe({statement_, table_}, ref, clause);
  }
};

TEST_F(DictItems, ADItemGivesItsLocationCodesAndMode) {
  const dict_item_desc d = describe(d_item("PHONES", 5, "", "8L", "MV", "TEL"));
  EXPECT_EQ(d.item_type, 'D');
  EXPECT_EQ(d.field_number, 5);
  EXPECT_EQ(d.value_mode, 'M');
  EXPECT_EQ(d.association, "TEL");
  EXPECT_EQ(d.justification, 'L');
  EXPECT_EQ(d.width, 8);
  EXPECT_EQ(d.heading, "PHONES");
  EXPECT_FALSE(d.classified) << "a retrieval item without an SQL type has no class";
}

TEST_F(DictItems, TheColumnClauseOverridesTheRecord) {
  ColumnClause clause;
  clause.heading = "Balance";
  clause.format = "12R";
  clause.value_mode = 'S';
  clause.override_flags = override_flag::heading | override_flag::format;
  const dict_item_desc d = describe(d_item("BAL", 3, "MD2", "10R", "M"), &clause);
  EXPECT_EQ(d.heading, "Balance");
  EXPECT_EQ(d.format, "12R");
  EXPECT_EQ(d.width, 12);
  EXPECT_EQ(d.value_mode, 'S');
  EXPECT_EQ(d.conversion, "MD2");
  EXPECT_EQ(d.override_flags, override_flag::heading | override_flag::format);
}

TEST_F(DictItems, AnAItemTakesItsAssociationFromField4) {
  const dict_item_desc d =
      describe(field("QTY", record({"A", "7", "Qty", "D;05", "", "", "", "", "R", "6"})));
  EXPECT_EQ(d.item_type, 'A');
  EXPECT_EQ(d.field_number, 7);
  EXPECT_EQ(d.value_mode, 'M');
  EXPECT_EQ(d.association, "@DC5");
  EXPECT_EQ(d.justification, 'R');
  EXPECT_EQ(d.format, "6R");
  EXPECT_EQ(d.heading, "Qty");
  EXPECT_EQ(assoc_label_from_field4(7, "C;3"), "@DC7");
  EXPECT_EQ(assoc_label_from_field4(7, "@DC9"), "@DC9");
  EXPECT_EQ(assoc_label_from_field4(7, ""), "");
}

TEST_F(DictItems, AnAItemWithoutAssociationIsSingleValuedInSql) {
  start(true);
  const dict_item_desc d = describe(field("CODE", record({"A", "4", "Code", "", "", "", "", "", "L", "6"})));
  EXPECT_EQ(d.value_mode, 'S');
  EXPECT_TRUE(d.association.empty());
}

TEST_F(DictItems, BitTypesWithoutConversionGetBpOutsideSql) {
  EXPECT_EQ(describe(d_item("FLAGS", 2, "", "10L", "S", "", "VARBIT")).conversion, "BP");
  start(true);
  EXPECT_EQ(describe(d_item("FLAGS", 2, "", "10L", "S", "", "VARBIT")).conversion, "");
}

TEST_F(DictItems, SqlStatementsInferTheClassFromTheConversion) {
  start(true);
  const struct {
    STR conversion, format;
    ValueClass cls;
    sql_type_code type;
    std::int16_t scale;
    std::int32_t length;
  } cases[] = {
      {"MD2", "10R", ValueClass::number, sql_type_code::numeric, 2, 8},
      {"MD0", "10R", ValueClass::integer, sql_type_code::integer, 0, 9},
      {"MD25", "10R", ValueClass::number, sql_type_code::numeric, 5, 8},
      {"D2/", "11R", ValueClass::date, sql_type_code::date, 0, 10},
      {"MTS", "8R", ValueClass::time, sql_type_code::time, 0, 10},
      {"", "10R", ValueClass::integer, sql_type_code::integer, 0, 10},
      {"", "12L", ValueClass::text, sql_type_code::varchar, 0, 254},
      {"MCU", "12L", ValueClass::text, sql_type_code::varchar, 0, 254},
  };
  for (const auto& c : cases) {
    const dict_item_desc d = describe(d_item("X", 1, std::string(c.conversion), std::string(c.format)));
    EXPECT_EQ(d.data_class, c.cls) << c.conversion;
    EXPECT_EQ(d.sql_type, c.type) << c.conversion;
    EXPECT_EQ(d.sql_scale, c.scale) << c.conversion;
    EXPECT_EQ(d.sql_length, c.length) << c.conversion;
  }
}

TEST_F(DictItems, AnSqlTypeTextDecidesTheClass) {
  start(true);
  const dict_item_desc d = describe(d_item("AMT", 3, "", "12R", "S", "", "DEC,9,2"));
  EXPECT_EQ(d.sql_type, sql_type_code::decimal);
  EXPECT_EQ(d.data_class, ValueClass::number);
  EXPECT_EQ(d.conversion, "MD2");
  EXPECT_EQ(d.sql_length, 9);
  EXPECT_EQ(describe(d_item("WHEN", 3, "D", "11R", "S", "", "INT")).data_class, ValueClass::date);
}

TEST_F(DictItems, SqlAssociationsCarryTheTableName) {
  start(true);
  EXPECT_EQ(describe(d_item("PHONES", 5, "", "8L", "M", "TEL")).association, "CUST_TEL");
  EXPECT_EQ(describe(d_item("KINDS", 6, "", "8L", "M")).association, "CUST_KINDS") << "its own name";
}

TEST_F(DictItems, AKeyPartIsNotCompiled) {
  static int loads = 0;
  set_itype_code_loader([](const field_ref&, STR, std::int32_t&) -> ProgramRef {
    ++loads;
    return nullptr;
  });
  start(true);
  table_->key_columns = "ORDER LINE";
  const dict_item_desc part =
      describe(field("LINE", record({"I", "FIELD(@ID,@TM,2)", "", "Line", "5R", "S"})));
  EXPECT_EQ(part.key_part, 2);
  EXPECT_EQ(part.field_number, -1);
  EXPECT_EQ(loads, 0);
  const dict_item_desc computed =
      describe(field("TOTAL", record({"I", "QTY*PRICE", "MD2", "Total", "10R", "S"})));
  EXPECT_EQ(computed.key_part, 0);
  EXPECT_EQ(loads, 1);
  set_itype_code_loader(nullptr);
}

TEST_F(DictItems, AWrittenBackDefinitionGoesToTheStatementsItemsInSql) {
  start(true);
  ColumnClause clause;
  clause.name = "NAME";
  clause.heading = "Customer";
  clause.write_back = true;
  statement_.current_word = "NAME";
  const dict_item_desc d = describe(d_item("NAME", 1, "", "12L"), &clause);
  ASSERT_EQ(table_->temporary_items.size(), 1u);
  EXPECT_EQ(table_->temporary_items[0].first, "NAME");
  EXPECT_EQ(table_->temporary_items[0].second, record({"D", "1", "", "Customer", "12L", "S", "", ""}));
  EXPECT_EQ(statement_.current_word_record, d.record);
}

// An A item is written back in its own layout: heading 3, S/M 5, conversion 7, justification 9
// and width 10, its association (4) and correlative (8) kept; read again it describes the same.
TEST_F(DictItems, AnAItemIsWrittenBackInItsOwnLayout) {
  start(true);
  ColumnClause clause;
  clause.name = "QTY";
  clause.heading = "Amount";
  clause.conversion = "MD2";
  clause.format = "12R";
  clause.value_mode = 'S';
  clause.write_back = true;
  describe(field("QTY", record({"A", "7", "Qty", "D;05", "", "", "", "F;7;2", "L", "6"})), &clause);
  ASSERT_EQ(table_->temporary_items.size(), 1u);
  const std::string written = table_->temporary_items[0].second;
  EXPECT_EQ(written, record({"A", "7", "Amount", "D;05", "S", "", "MD2", "F;7;2", "R", "12"}));
  const dict_item_desc again = describe(field("QTY", written));
  EXPECT_EQ(again.heading, "Amount");
  EXPECT_EQ(again.conversion, "MD2");
  EXPECT_EQ(again.justification, 'R');
  EXPECT_EQ(again.width, 12);
  EXPECT_EQ(again.value_mode, 'S');
}

TEST_F(DictItems, AnSqlTablesCatalogDecidesTypesAndKeyParts) {
  start(true);
  sql_state state;
  state.area = DBcreate_sica(7, "DEMO", "ORDERS");
  for (sica_column c :
       {sica_column{"ORDER", "", "10L", "", "", "", "", sica_column_flag::key_part, 0, 1, 6, 10},
        sica_column{"LINE", "", "5R", "", "", "", "", sica_column_flag::key_part, 0, 2, 0, 0},
        sica_column{"AMOUNT", "MD2", "10R", "", "", "", "", 0, 1, 0, 7, 9},
        sica_column{"QTY", "MD0", "5R", "", "LINES", "", "", sica_column_flag::multivalued, 2, 0, 8, 5}})
    sica_append_entry(state.area, SicaSection::columns, sica_encode_column(c));
  table_->sql = &state;

  const dict_item_desc amount = describe(d_item("AMOUNT", 1, "MD2", "10R"));
  EXPECT_EQ(amount.sql_type, sql_type_code::decimal);
  EXPECT_EQ(amount.sql_scale, 2);
  EXPECT_EQ(amount.data_class, ValueClass::number);
  EXPECT_EQ(describe(d_item("QTY", 2, "MD0", "5R", "M")).sql_type, sql_type_code::integer) << "scale 0";
  EXPECT_EQ(key_part_position(statement_, 'I', "LINE", {}, table_), 2);
  EXPECT_EQ(key_part_position(statement_, 'D', "LINE", {}, table_), 0) << "a D item without correlative";

  const std::optional<dict_item_desc> line = sica_item_desc(statement_, *table_, "LINE");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->field_number, -1) << "a part of a two-part key";
  EXPECT_EQ(line->key_part, 2);
  EXPECT_EQ(line->item_type, 'I');
  EXPECT_EQ(line->ref_kind, ref_kind::catalog);
  const std::optional<dict_item_desc> qty = sica_item_desc(statement_, *table_, "QTY");
  ASSERT_TRUE(qty);
  EXPECT_EQ(qty->value_mode, 'M');
  EXPECT_EQ(qty->association, "CUST_LINES");
  EXPECT_EQ(qty->data_class, ValueClass::integer);
  EXPECT_FALSE(sica_item_desc(statement_, *table_, "NONE"));

  const field_ref by_key = field("K", record({"I", "FIELD(@ID,@TM,2)"}));
  EXPECT_EQ(sica_column_for_ref(state.area, by_key, -1, false)->name, "LINE");
  EXPECT_EQ(sica_column_for_ref(state.area, by_key, 0, false)->name, "ORDER");
  EXPECT_EQ(sica_column_for_ref(state.area, by_key, 1, false)->name, "AMOUNT");
  table_->sql = nullptr;
}

}  // namespace
}  // namespace kestrune
