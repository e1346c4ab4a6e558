#include "encoding/encoding.hpp"

#include <gtest/gtest.h>

namespace lornavi::encoding {
namespace {

TEST(Base64, KnownSpellingsInBothForms) {
  struct Case {
    std::string_view bytes, padded, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string_view("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes, Base64::padded), c.padded);
    EXPECT_EQ(base64_encode(c.bytes, Base64::url_unpadded), c.url);
    EXPECT_EQ(base64_decode(c.padded, Base64::padded), c.bytes) << c.padded;
    EXPECT_EQ(base64_decode(c.url, Base64::url_unpadded), c.bytes) << c.url;
  }
}

TEST(Base64, RefusesEverySpellingButTheCanonicalOne) {
  struct Case {
    std::string_view text;
    Base64 form;
  } cases[] = {
      {"Zg", Base64::padded},            // padding missing
      {"Zg=", Base64::padded},           // padding short
      {"Zg===", Base64::padded},         // padding long
      {"Zg==Zg==", Base64::padded},      // data after padding
      {"Zh==", Base64::padded},          // unused bits set
      {"-_8=", Base64::padded},          // the other alphabet
      {"Z", Base64::padded},             // a lone character
      {"Zg==", Base64::url_unpadded},    // padding in the unpadded form
      {"+/8", Base64::url_unpadded},     // the other alphabet
      {"Zh", Base64::url_unpadded},      // unused bits set
      {"Zm9vY", Base64::url_unpadded},   // a lone character after a group
      {"Zm9v\n", Base64::url_unpadded},  // a line break without being told to skip it
      {"Zm 9v", Base64::padded},         // a blank
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(base64_decode(c.text, c.form)) << c.text;
  }
  EXPECT_EQ(base64_decode("Zm9v\r\nYmFy\n", Base64::padded, "\r\n"), "foobar");
}

TEST(Hex, DigitValuesAndUpperCaseBytes) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'})
    EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);

  std::string out;
  for (unsigned char byte : {0x00, 0x0f, 0xa5, 0xff})
    append_hex_upper(out, byte);
  EXPECT_EQ(out, "000FA5FF");
}

}  // namespace
}  // namespace lornavi::encoding
