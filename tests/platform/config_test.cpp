#include <gtest/gtest.h>

#include <fstream>

#include "platform/config.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

TEST(Config, NewInstallationGetsTheAgreedDefaults) {
  const ConfigRecord c = default_config();
  const struct {
    const char* name;
    std::int32_t value;
  } cases[] = {{"EXACTDIGITS", 15}, {"JOINBUF", 32363}, {"SELBUF", 16 << 20}, {"SORTKEYMAX", 256},
               {"USEMNUM", 97},     {"ULOKNUM", 320},   {"RUCHUNK", 256},     {"PSEMNUM", 64},
               {"NEWLAYOUT", 1},    {"NLSON", 1},       {"NLSLCMODE", 0},     {"SQLNULL", 128},
               {"LONGLOCKIDS", 1},  {"MAXRLOCK", 200},  {"MAXKEY", 255}};
  for (const auto& expected : cases) {
    const ConfigOption* option = find_config_option(expected.name);
    ASSERT_NE(option, nullptr) << expected.name;
    EXPECT_EQ(config_value(c, *option), std::to_string(expected.value)) << expected.name;
  }
  EXPECT_EQ(config_text(c.nls_terminal_map), "UTF8");
  EXPECT_EQ(config_text(c.nls_os_map), "UTF8");
  EXPECT_EQ(config_text(c.nls_file_map), "");
  EXPECT_EQ(static_cast<std::uint32_t>(c.toosmall), 0x3DD00000u);
  EXPECT_FALSE(config_problem(c).has_value());
}

TEST(Config, FileKeepsEveryOptionAndIsNotPlainText) {
  ConfigRecord c = default_config();
  ASSERT_EQ(set_config_value(c, *find_config_option("TEMPDIR"), "/var/tmp/kestrune"), ConfigSet::done);
  ASSERT_EQ(set_config_value(c, *find_config_option("fsemnum"), "0x40"), ConfigSet::done);
  ASSERT_EQ(set_config_value(c, *find_config_option("SEGMARKDATA"), "1"), ConfigSet::done);
  ASSERT_EQ(set_config_value(c, *find_config_option("NEWLAYOUT"), "-1"), ConfigSet::done);
  const auto bytes = encode_config(c);
  EXPECT_EQ(std::string_view(bytes.data(), bytes.size()).find("kestrune"), std::string_view::npos);
  ConfigRecord back;
  ASSERT_EQ(decode_config(bytes, back), ConfigRead::ok);
  for (const ConfigOption& option : config_options())
    EXPECT_EQ(config_value(back, option), config_value(c, option)) << option.name;
  EXPECT_EQ(back.fsemnum, 64);
  EXPECT_TRUE(config_has(back, config_flag::segment_mark_is_data));
  EXPECT_TRUE(config_has(back, config_flag::long_lock_ids));
}

TEST(Config, AnyChangedByteIsCaughtByTheChecksum) {
  const auto good = encode_config(default_config());
  for (const std::size_t at : {0u, 3u, 4u, 80u, 2124u, 3176u, 4095u}) {
    auto bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    ConfigRecord record;
    EXPECT_EQ(decode_config(bytes, record), ConfigRead::bad_checksum) << at;
  }
}

TEST(Config, ReaderNamesTheFileAndRejectsOtherLengths) {
  testing::TempDir dir;
  ConfigRecord record;
  int error = 0;
  EXPECT_EQ(config_file_read(record, dir / "missing", &error), ConfigRead::cannot_open);
  EXPECT_EQ(error, ENOENT);

  const auto bytes = encode_config(default_config());
  for (const std::size_t length : {0u, 4095u, 4097u}) {
    std::ofstream(dir / "cut", std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(std::min<std::size_t>(length, bytes.size())))
        .write("xx", length > bytes.size() ? 1 : 0);
    EXPECT_EQ(config_file_read(record, dir / "cut"), ConfigRead::cannot_read) << length;
  }
  ASSERT_EQ(write_config(default_config(), dir / ".zeconfig"), 0);
  EXPECT_EQ(config_file_read(record, dir / ".zeconfig"), ConfigRead::ok);
  EXPECT_EQ(record.usemnum, 97);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_config(record, dir / "missing"), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(dir / "missing"), std::string::npos);
}

TEST(Config, SettingChecksKindRangeAndWidth) {
  ConfigRecord c = default_config();
  EXPECT_EQ(set_config_value(c, *find_config_option("FSEMNUM"), "many"), ConfigSet::not_a_number);
  EXPECT_EQ(set_config_value(c, *find_config_option("FSEMNUM"), "0"), ConfigSet::out_of_range);
  EXPECT_EQ(set_config_value(c, *find_config_option("NLSON"), "2"), ConfigSet::out_of_range);
  EXPECT_EQ(set_config_value(c, *find_config_option("TEMPDIR"), std::string(113, 'd')), ConfigSet::too_long);
  EXPECT_EQ(c.fsemnum, 31);
  EXPECT_EQ(find_config_option("NOSUCH"), nullptr);
  c.maxrlock = c.ruchunk;
  EXPECT_TRUE(config_problem(c).has_value());
}

}  // namespace
}  // namespace kestrune
