#include "base/values/decimal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "base/process/settings.h"
#include "base/text/strings.h"

namespace kestrune {
namespace {

constexpr auto add = DecimalOp::add;
constexpr auto subtract = DecimalOp::subtract;
constexpr auto multiply = DecimalOp::multiply;
constexpr auto divide = DecimalOp::divide;
constexpr auto remainder = DecimalOp::remainder;

TEST(DecimalStrings, MultiplyLongOperandsExactly) {
  EXPECT_EQ(str_arith("12345678901234567890", "98765432109876543210", multiply),
            "1219326311370217952237463801111263526900");
}

TEST(DecimalStrings, FollowTheRulesForSignsZerosAndRounding) {
  const struct {
    STR a, b;
    DecimalOp op;
    STR result;
  } cases[] = {
      {"99999999999999999999", "1", add, "100000000000000000000"},
      {"-5", "3", add, "-2"},
      {"5", "-5", add, "0"},
      {"3", "5", subtract, "-2"},
      {"-12", "0", multiply, "0"},
      {"123456789012", "1000", multiply, "123456789012000"},
      {"7", "2", divide, "4"},
      {"5", "3", divide, "2"},
      {"1", "3", divide, "0"},
      {"2", "3", divide, "1"},
      {"-7", "2", divide, "-4"},
      {"-1", "3", divide, "0"},
      {"7", "3", remainder, "1"},
      {"-7", "3", remainder, "-1"},
      {"2", "5", remainder, "2"},
      {"6", "-3", remainder, "0"},
      {"0", "5", divide, "0"},
      {"+007", "-+3", add, "4"},  // leading zeros and pluses are passed over
      {"-0", "0", subtract, "0"},
      {"12abc", "1", add, "13"},  // reading stops at a byte that is not a digit
      {"", "-", add, "0"},
      {"1000000000", "1", subtract, "999999999"},
      {"1000000000000000000", "999999999", divide, "1000000001"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(str_arith(c.a, c.b, c.op), c.result) << c.a << " op " << static_cast<int>(c.op) << " " << c.b;
}

TEST(DecimalStrings, WarnOnAZeroDivisor) {
  for (DecimalOp op : {divide, remainder}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(str_arith("5", "0", op), "0");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Division by zero"), std::string::npos);
  }
}

// Computed with Python's integers: a, b, a + b, a - b, a * b, a / b rounded half away from
// zero, and the remainder with the dividend's sign.
TEST(DecimalStrings, AgreeWithAReferenceTable) {
  const struct {
    STR a, b, sum, difference, product, quotient, rest;
  } rows[] = {
      {"-864283111932323532690368758", "-280553613232301046411658142456964",
       "-280554477515412978735190832825722", "280552748949189114088125452088206",
       "242477749908270649879009583628595113780356623005449305130712", "0", "-864283111932323532690368758"},
      {"-29786983198556419751976736189509540655992919201", "96",
       "-29786983198556419751976736189509540655992919105", "-29786983198556419751976736189509540655992919297",
       "-2859550387061416296189766674192915902975320243296", "-310281074984962705749757668640724381833259575",
       "-1"},
      {"2155580468145178", "-1920699636", "2155578547445542", "2155582388844814",
       "-4140222620535152979755208", "-1122289", "394358374"},
      {"66", "-29", "37", "95", "-1914", "-2", "8"},
      {"-695687460", "-8", "-695687468", "-695687452", "5565499680", "86960933", "-4"},
      {"86562813100640131871121956215817360624", "-133502764668", "86562813100640131871121956082314595956",
       "86562813100640131871121956349320125292", "-11556374866374826925346881025808064914654761632832",
       "-648397157286652363269708615", "108042910472"},
      {"-921004690217888924", "-54416", "-921004690217943340", "-921004690217834508",
       "50117391222896643688384", "16925255259811", "-13548"},
      {"673567404164248446787942999526091677035656258277004", "9876373",
       "673567404164248446787942999526091677035656268153377",
       "673567404164248446787942999526091677035656248400631",
       "6652402924167870925148376966058504634599675506528028826492",
       "68199875011226129955596350960630150059708788", "6487453"},
      {"-2448317979525096", "4", "-2448317979525092", "-2448317979525100", "-9793271918100384",
       "-612079494881274", "0"},
      {"-5053451509334105985503914", "2322217683", "-5053451509334103663286231", "-5053451509334108307721597",
       "-11735214455158700474533330756511262", "-2176131697871541", "-12844411"},
      {"79390415251486009537365697880043314", "53556336198646", "79390415251486009537419254216241960",
       "79390415251486009537312141543844668", "4251859770158697654129051721097633840216588152844",
       "1482372038240605810469", "45790805816986"},
      {"7641793753876187670088638260", "576", "7641793753876187670088638836", "7641793753876187670088637684",
       "4401673202232684097971055637760", "13267003044923936927237219", "116"},
      {"-86076897217996635", "545211221292769616777", "545125144395551620142", "-545297298189987613412",
       "-46930090257316148754107427256625545395", "0", "-86076897217996635"},
      {"4350758517961163756", "80867", "4350758517961244623", "4350758517961082889",
       "351832789071965429456452", "53801408707645", "35541"},
      {"5412127691329204118724572012211849482507566907047248936", "96300227508",
       "5412127691329204118724572012211849482507567003347476444",
       "5412127691329204118724572012211849482507566810747021428",
       "521189127977349155557746927565930459458930759480181961042310931488",
       "56200570147973944895828833353952552351716370", "41759342976"},
      {"-182", "-770287", "-770469", "770105", "140192234", "0", "-182"},
      {"-144812530903235005028562675850774323392236197", "3",
       "-144812530903235005028562675850774323392236194", "-144812530903235005028562675850774323392236200",
       "-434437592709705015085688027552322970176708591", "-48270843634411668342854225283591441130745399",
       "0"},
      {"-6454113142539485326422086882844328321564825470804", "61",
       "-6454113142539485326422086882844328321564825470743",
       "-6454113142539485326422086882844328321564825470865",
       "-393700901694908604911747299853504027615454353719044",
       "-105805133484253857810198145620398824943685663456", "-49"},
      {"-1997155352069341748944696230824130823278998187941", "-6",
       "-1997155352069341748944696230824130823278998187947",
       "-1997155352069341748944696230824130823278998187935",
       "11982932112416050493668177384944784939673989127646",
       "332859225344890291490782705137355137213166364657", "-5"},
      {"19495617415555346036655289918164839752754789836047", "-3",
       "19495617415555346036655289918164839752754789836044",
       "19495617415555346036655289918164839752754789836050",
       "-58486852246666038109965869754494519258264369508141",
       "-6498539138518448678885096639388279917584929945349", "0"},
      {"36712960650523021206344176463979951970460491515131906307", "-2",
       "36712960650523021206344176463979951970460491515131906305",
       "36712960650523021206344176463979951970460491515131906309",
       "-73425921301046042412688352927959903940920983030263812614",
       "-18356480325261510603172088231989975985230245757565953154", "1"},
      {"959", "84700249304", "84700250263", "-84700248345", "81227539082536", "0", "959"},
      {"585437924050454319808513208431340844055383637920390", "43797427545186070729267581217015384333692729",
       "585437967847881864994583937698922061070767971613119",
       "585437880253026774622442479163759627039999304227661",
       "25640675060803918857614582380719483626490997283317058730959253482045818709204790559362823844310",
       "13366948", "31317612007232142101485300703482282615092027"},
      {"841047531060643194330248548173525092255484149945834541007", "6755260463",
       "841047531060643194330248548173525092255484149952589801470",
       "841047531060643194330248548173525092255484149939079280544",
       "5681495134077727426009153782439764919051899573052259666404339306241",
       "124502605882813788157297369952428597016405546396", "3023599659"},
      {"-654660866143965367868", "36007", "-654660866143965331861", "-654660866143965403875",
       "-23572373807245761000823076", "-18181488770071524", "-3200"},
      {"390138381573574870875271008207957668943793796050544",
       "5415069720077012595203289880896953902844362722687264719745",
       "5415070110215394168778160756167962110802031666481060770289",
       "-5415069329938631021628419005625945694886693778893468669201",
       "21126265366989168046829823026970999684827338114897307557076715274635227994627698466881181148205148100"
       "14791280",
       "0", "390138381573574870875271008207957668943793796050544"},
      {"28402", "76", "28478", "28326", "2158552", "374", "54"},
      {"888976104365617024432886515283577244307171573", "13051777",
       "888976104365617024432886515283577244320223350", "888976104365617024432886515283577244294119796",
       "11602717872508759870301586263788341954971722871535221", "68111499634541489977409705612008023452",
       "897369"},
      {"26813902114249662916669", "-84", "26813902114249662916585", "26813902114249662916753",
       "-2252367777596971685000196", "-319213120407734082341", "25"},
      {"5320087131588971124620761834318106763196397991050",
       "77788090813063475408094404007625342361293424319146",
       "83108177944652446532715165841943449124489822310196",
       "-72468003681474504283473642173307235598097026328096",
       "413839420925453261533009958929754881528781167412436973757817495863759786097939504800253488451643300",
       "0", "5320087131588971124620761834318106763196397991050"},
      {"500477720", "212", "500477932", "500477508", "106101276640", "2360744", "204"},
      {"281557211488751882846829802", "4255113", "281557211488751882851084915", "281557211488751882842574689",
       "1198057750849537490476022499277626", "66169150264341248481", "3351562"},
      {"-3820060396477063592809252837859", "59923832", "-3820060396477063592809192914027",
       "-3820060396477063592809312761691", "-228912657428344950588818075101385955688",
       "-63748599997361043145726", "-16495827"},
      {"80421602077431", "1535025199422193608102896", "1535025199502615210180327",
       "-1535025199341772006025465", "123449185766760820534254950428407340176", "0", "80421602077431"},
      {"668657379347769797191840625804442208891456554292991768", "2610676706092681454682223",
       "668657379347769797191840625807052885597549235747673991",
       "668657379347769797191840625801831532185363872838309545",
       "1745648244620200221181036854823918246561546419540953806473616791907698394940264",
       "256124160370867398174657656381", "1294761374923626009776805"},
      {"-359342008706797571153965569712490276498918", "-4802", "-359342008706797571153965569712490276503720",
       "-359342008706797571153965569712490276494116", "1725560325810041936681342665759378307747804236",
       "74831738589503867379001576366616050916", "-286"},
      {"-83803228930179237724873767", "345079802405292985526664076798681311760688778",
       "345079802405292985442860847868502074035815011", "-345079802405292985610467305728860549485562545",
       "-28918801680151784028497220031154221338116336572129421202974263023486726", "0",
       "-83803228930179237724873767"},
      {"-977766966218226562053146834109858886656967256689952015580374", "-7323",
       "-977766966218226562053146834109858886656967256689952015587697",
       "-977766966218226562053146834109858886656967256689952015573051",
       "7160187493616073113915194266186496626988971220740518610095078802",
       "133520000849136496251965974888687544265597058130541037223", "-3668"},
      {"63", "-1143503215583958538418", "-1143503215583958538355", "1143503215583958538481",
       "-72040702581789387920334", "0", "63"},
      {"-672157053648", "362117846", "-671794935802", "-672519171494", "-243400064440720202208", "-1856",
       "-66331472"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(str_arith(r.a, r.b, add), r.sum) << r.a << " + " << r.b;
    EXPECT_EQ(str_arith(r.a, r.b, subtract), r.difference) << r.a << " - " << r.b;
    EXPECT_EQ(str_arith(r.a, r.b, multiply), r.product) << r.a << " * " << r.b;
    EXPECT_EQ(str_arith(r.a, r.b, divide), r.quotient) << r.a << " / " << r.b;
    EXPECT_EQ(str_arith(r.a, r.b, remainder), r.rest) << r.a << " % " << r.b;
  }
}

// A schoolbook reference on digit strings, one decimal digit at a time.
std::string reference_multiply(const std::string& a, const std::string& b) {
  std::vector<int> cells(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) cells[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (std::size_t k = cells.size(); k-- > 1;) {
    cells[k - 1] += cells[k] / 10;
    cells[k] %= 10;
  }
  std::string out;
  for (int c : cells) out += static_cast<char>('0' + c);
  const std::size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

std::string reference_add(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    const int x = i < a.size() ? a[a.size() - 1 - i] - '0' : 0;
    const int y = i < b.size() ? b[b.size() - 1 - i] - '0' : 0;
    out += static_cast<char>('0' + (x + y + carry) % 10);
    carry = (x + y + carry) / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string random_digits(std::mt19937_64& random, std::size_t max_length) {
  const std::size_t length = 1 + random() % max_length;
  std::string s(1, static_cast<char>('1' + random() % 9));
  while (s.size() < length) s += static_cast<char>('0' + random() % 10);
  // Runs of nines and zeros exercise carries and the corrections of long division.
  if (random() % 4 == 0) std::fill(s.begin() + 1, s.end(), random() % 2 ? '9' : '0');
  return s;
}

TEST(DecimalStrings, AgreeWithSchoolbookArithmeticOnRandomOperands) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 3000; ++i) {
    const std::string a = random_digits(random, 120);
    const std::string b = random_digits(random, i % 3 == 0 ? 12 : 120);
    ASSERT_EQ(str_arith(a, b, multiply), reference_multiply(a, b)) << a << " * " << b;
    ASSERT_EQ(str_arith(a, b, add), reference_add(a, b)) << a << " + " << b;
    const std::string sum = reference_add(a, b);
    ASSERT_EQ(str_arith(sum, b, subtract), a) << sum << " - " << b;
    ASSERT_EQ(str_arith(b, sum, subtract), "-" + a) << b << " - " << sum;
    // Division: the remainder is below the divisor and the truncated quotient gives the dividend back.
    const std::string product = reference_multiply(a, b);
    const std::string rest = str_arith(a, b, remainder);
    ASSERT_LT(strnum_cmp(rest, b), 0) << a << " % " << b;
    const std::string truncated = str_arith(str_arith(a, rest, subtract), b, divide);
    ASSERT_EQ(str_arith(reference_multiply(truncated, b), rest, add), a) << a << " / " << b;
    ASSERT_EQ(str_arith(product, b, divide), a) << product << " / " << b;
    ASSERT_EQ(str_arith(reference_add(product, rest), b, remainder), rest) << product << " + " << rest;
  }
}

TEST(DecimalStrings, CompareNumerically) {
  const struct {
    STR a, b;
    int sign;
  } cases[] = {{"007", "7", 0},   {"-10", "-9", -1}, {"-1", "0", -1},    {"-0", "0", 0},
               {"0", "-000", 0},  {"10", "9", 1},    {"+5", "5", 0},     {"-5", "3", -1},
               {"99", "100", -1}, {"", "0", 0},      {"-100", "-99", -1}};
  for (const auto& c : cases) {
    const int got = strnum_cmp(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(DecimalStrings, NegateLeavesTheOperandAlone) {
  std::string operand = "+123";
  EXPECT_EQ(strnum_negate(operand), "-123");
  EXPECT_EQ(operand, "+123");
  EXPECT_EQ(strnum_negate("-45"), "45");
  EXPECT_EQ(strnum_negate("45"), "-45");
  EXPECT_EQ(strnum_negate("0"), "0");
  EXPECT_EQ(strnum_negate("-0"), "0");
  const std::string long_text(60, '7');
  EXPECT_EQ(strnum_negate(long_text), "-" + long_text);
  EXPECT_EQ(strnum_abs("-45"), "45");
  EXPECT_EQ(strnum_abs("45"), "45");
}

TEST(DecimalStrings, KnowALongIntegerText) {
  Settings& s = settings();
  const int saved = s.exact_digits;
  const std::string twenty(20, '1');
  s.exact_digits = 18;
  EXPECT_EQ(strnum_is_long(twenty), 1);
  s.exact_digits = 20;
  EXPECT_EQ(strnum_is_long(twenty), 0);
  EXPECT_EQ(strnum_is_long("-000" + twenty), 0);
  EXPECT_EQ(strnum_is_long("+12"), 0);
  EXPECT_EQ(strnum_is_long("12.5"), 1);
  EXPECT_EQ(strnum_is_long(""), 1);
  EXPECT_EQ(strnum_is_long("-"), 1);
  s.exact_digits = 15;
  EXPECT_EQ(strnum_is_long("12"), 1);
  s.exact_digits = saved;
}

std::string list(std::initializer_list<STR> elements) {
  std::string out;
  for (STR e : elements) {
    if (!out.empty()) out += '\xFD';
    out += e;
  }
  return out;
}

TEST(ListAggregates, FindTheNumericMinimumAndMaximum) {
  const ListMinimum real = list_sum_int(list({"3", "1.5", "2"}), false);
  EXPECT_FALSE(real.is_integer);
  EXPECT_EQ(real.real, 1.5);
  const ListMinimum integer = list_sum_int(list({"3", "1", "2"}), false);
  EXPECT_TRUE(integer.is_integer);
  EXPECT_EQ(integer.integer, 1);
  EXPECT_FALSE(integer.none);
  const ListMinimum back_to_integer = list_sum_int(list({"3", "1.5", "-2"}), false);
  EXPECT_TRUE(back_to_integer.is_integer);
  EXPECT_EQ(back_to_integer.integer, -2);
  // The null value is skipped; without the warn flag a bad element counts as 0.
  EXPECT_EQ(list_sum_int(list({"3", sql_null_text(), "x"}), false).integer, 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(list_sum_int(list({"3", sql_null_text(), "x", ""}), true).integer, 3);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("\"x\""), std::string::npos);
  EXPECT_FALSE(list_sum_int("", false).none);
  EXPECT_TRUE(list_sum_int("", true).none);
  EXPECT_TRUE(list_sum_int(sql_null_text(), false).none);

  EXPECT_EQ(list_sum_real("3\xFE-1\xFC"
                          "7.25",
                          false)
                .value,
            7.25);
  EXPECT_TRUE(list_sum_real(sql_null_text(), false).none);
}

TEST(ListAggregates, FindTheCollatingMinimumAndMaximum) {
  EXPECT_EQ(list_min(list({"b", sql_null_text(), "a"})).value, "a");
  EXPECT_EQ(list_max(list({"b", sql_null_text(), "a", "c"})).value, "c");
  EXPECT_TRUE(list_min(sql_null_text()).none);
  EXPECT_EQ(list_min(sql_null_text()).value, "");
  EXPECT_FALSE(list_min("").none);
}

class SetFunctions : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = settings().exact_digits; }
  void TearDown() override { settings().exact_digits = saved_; }
  int saved_ = 0;
};

TEST_F(SetFunctions, SumAverageAndCount) {
  const std::string values = list({"1", "2.5", sql_null_text(), "3"});
  const SetResult sum = num_parse(values, set_function::sum, false, false);
  EXPECT_EQ(sum.value, 6.5);
  EXPECT_EQ(sum.count, 3);
  EXPECT_FALSE(sum.none);
  const SetResult average = num_parse(values, set_function::average, false, false);
  EXPECT_EQ(average.value, 6.5);  // the sum, with the count beside it
  EXPECT_EQ(average.count, 3);
  EXPECT_EQ(num_parse(values, set_function::count, false, false).value, 3);
  EXPECT_EQ(num_parse(values, set_function::minimum, false, false).value, 1);
  EXPECT_EQ(num_parse(values, set_function::maximum, false, false).value, 3);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(num_parse(list({"4", "x"}), set_function::average_alias, false, true).count, 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("average"), std::string::npos);
  EXPECT_TRUE(num_parse(sql_null_text(), set_function::sum, false, false).none);
  EXPECT_FALSE(num_parse("", 0, false, false).none);
  EXPECT_TRUE(num_parse("", set_function::sum, false, false).none);
}

TEST_F(SetFunctions, IntegerSumsBecomeDoublesBeyondTheirRange) {
  const SetResult sum =
      num_parse(list({"1073741822", "1073741822", "1073741822"}), set_function::sum, false, false);
  EXPECT_EQ(sum.value, 3221225466.0);
  EXPECT_TRUE(sum.exact.empty());
}

TEST_F(SetFunctions, LongIntegersKeepTheSumExact) {
  settings().exact_digits = 30;
  // The sum so far joins the decimal text.
  const SetResult sum =
      num_parse(list({"5", "123456789012345678901234", "1"}), set_function::sum, false, false);
  EXPECT_EQ(sum.exact, "123456789012345678901240");
  EXPECT_EQ(sum.value, 0);
  // A fraction ends the exact sum.
  const SetResult with_fraction =
      num_parse(list({"123456789012345678901234", "0.5"}), set_function::sum, false, false);
  EXPECT_TRUE(with_fraction.exact.empty());
  EXPECT_DOUBLE_EQ(with_fraction.value, 123456789012345678901234.5);
  // Without escalation the sum stays a double.
  EXPECT_TRUE(
      num_parse(list({"123456789012345678901234", "1"}), set_function::sum, true, false).exact.empty());
  // A double sum that outgrows the exact range goes on as text.
  const SetResult grown = num_parse(list({"499999999999998", "499999999999998", "499999999999998"}),
                                    set_function::sum, false, false);
  EXPECT_EQ(grown.exact, "1499999999999994");
  EXPECT_EQ(
      num_parse(list({"99999999999999999999", "-99999999999999999999"}), set_function::sum, false, false)
          .exact,
      "0");
  settings().exact_digits = 15;
  EXPECT_TRUE(num_parse(list({"499999999999998", "499999999999998", "499999999999998"}), set_function::sum,
                        false, false)
                  .exact.empty());
}

TEST_F(SetFunctions, ExtremesCompareAcrossForms) {
  settings().exact_digits = 30;
  const std::string values = list({"7", "-123456789012345678901234", "123456789012345678901234", "2.5"});
  EXPECT_EQ(num_parse(values, set_function::minimum, false, false).exact, "-123456789012345678901234");
  EXPECT_EQ(num_parse(values, set_function::maximum, false, false).exact, "123456789012345678901234");
  EXPECT_EQ(num_parse(list({"7", "2.5"}), set_function::minimum, false, false).value, 2.5);
}

TEST(InputConversion, IsAbsentUntilRegistered) {
  EXPECT_EQ(do_iconv("12.5"), std::nullopt);
  set_input_conversion([](STR text, STR code, int& status) {
    status = 0;
    return std::string(code) + ":" + std::string(text);
  });
  EXPECT_EQ(do_iconv("12.5"), "MD0:12.5");
  set_input_conversion(nullptr);
}

}  // namespace
}  // namespace kestrune
