#include "backend/gateway/json_exact.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace lornavi::gateway {
namespace {

double nearest_double(std::string_view text) {
  double d = 0;
  const auto [ptr, err] = std::from_chars(text.data(), text.data() + text.size(), d);
  EXPECT_EQ(err, std::errc{}) << text;
  EXPECT_EQ(ptr, text.data() + text.size()) << text;
  return d;
}

// Every other value in plain notation where it is short enough, the rest with an exponent, so
// both forms are exercised; never integer-looking text, which would stay an integer.
std::string seventeen_digits(double d, bool plain) {
  char buf[64];
  const auto r = plain && std::fabs(d) >= 1e-5 && std::fabs(d) < 1e15
                     ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed,
                                     16 - static_cast<int>(std::floor(std::log10(std::fabs(d)))))
                     : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 16);
  return {buf, r.ptr};
}

// Parses the text, checks the number is the correctly rounded double, and that it survives
// being written out and read back (what the gateway does on its way to PostgreSQL).
void expect_exact(std::string_view text) {
  boost::system::error_code ec;
  const auto v = parse_json_exact(text, ec);
  ASSERT_FALSE(ec) << text << ": " << ec.message();
  ASSERT_TRUE(v.is_double()) << text;
  const double want = nearest_double(text);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(v.as_double()), std::bit_cast<std::uint64_t>(want))
      << text;
  const auto again = parse_json_exact(boost::json::serialize(v), ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(again, v) << text << " written as " << boost::json::serialize(v);
}

TEST(JsonExact, DecimalsAreConvertedCorrectlyRounded) {
  // The first group came out one unit in the last place off with Boost.JSON 1.81's parser.
  for (const std::string_view text : {
           "123456789.12345679",
           "-3819459215.9377685",
           "4046367.5757542811",
           "1.8495975974684755e-85",
           "3.2957801228364482e-77",
           "-9.1238013521030148e+101",
           "-8.1798034797280581e-256",
           "6.7154389292563333e+248",
           // Boundaries of the double range and the usual sums.
           "0.30000000000000004",
           "2.2250738585072014e-308",
           "2.2250738585072009e-308",
           "1.7976931348623157e308",
           "5e-324",
           "4.9406564584124654E-324",
           "-0.0",
           "0.1",
       })
    expect_exact(text);
}

TEST(JsonExact, RandomSeventeenDigitValuesKeepTheirValue) {
  std::mt19937_64 rng(20261216);
  int checked = 0;
  while (checked < 20000) {
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d))
      continue;
    const std::string text = seventeen_digits(d, checked % 2 == 0);
    const auto v = parse_json_exact("[" + text + "]");
    ASSERT_TRUE(v.as_array().at(0).is_double()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(v.as_array().at(0).as_double()),
              std::bit_cast<std::uint64_t>(d))
        << text;
    ++checked;
  }
}

TEST(JsonExact, NumbersInsideDocumentsAndWrittenBack) {
  const auto v = parse_json_exact(
      R"({"points":[[123456789.12345679,-3819459215.9377685]],"n":4046367.5757542811})");
  const auto& o = v.as_object();
  EXPECT_EQ(o.at("points").as_array().at(0).as_array().at(0).as_double(),
            nearest_double("123456789.12345679"));
  EXPECT_EQ(o.at("points").as_array().at(0).as_array().at(1).as_double(),
            nearest_double("-3819459215.9377685"));
  EXPECT_EQ(o.at("n").as_double(), nearest_double("4046367.5757542811"));
  EXPECT_EQ(parse_json_exact(boost::json::serialize(v)), v);
}

// Everything apart from the decimals behaves as boost::json::parse: integers stay integers,
// the same texts are refused with the same error, and the depth limit holds.
TEST(JsonExact, OtherwiseAgreesWithBoostParse) {
  const std::string too_deep = std::string(33, '[') + std::string(33, ']');
  const std::string deep_enough = std::string(32, '[') + std::string(32, ']');
  const std::string_view cases[] = {
      "9223372036854775807",
      "-9223372036854775808",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775809",
      "0",
      "-0",
      "1e400",
      "1e-400",
      R"({"a":[1,true,null,"x\u00e9"],"b":{}})",
      "  [1, 2]  ",
      "",
      "   ",
      "{",
      "[1,]",
      R"({"a":1,})",
      "[1] [2]",
      R"({"a":1} x)",
      "// c\n1",
      "01",
      "1.",
      "-",
      "1e",
      ".5",
      "+1",
      "NaN",
      "\"\xff\"",
      too_deep,
      deep_enough,
  };
  for (const auto text : cases) {
    boost::system::error_code want_ec;
    boost::system::error_code got_ec;
    const auto want = boost::json::parse(text, want_ec);
    const auto got = parse_json_exact(text, got_ec);
    EXPECT_EQ(got_ec, want_ec) << text;
    EXPECT_EQ(got, want) << text;
    EXPECT_EQ(got.kind(), want.kind()) << text;
  }
}

TEST(JsonExact, ThrowingFormReportsTheError) {
  EXPECT_THROW(parse_json_exact("[1,"), boost::system::system_error);
  EXPECT_EQ(parse_json_exact("[1.5]"), boost::json::parse("[1.5]"));
}

}  // namespace
}  // namespace lornavi::gateway
