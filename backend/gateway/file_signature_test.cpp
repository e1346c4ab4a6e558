#include "backend/gateway/file_signature.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lornavi::gateway {
namespace {

using namespace std::string_literals;

TEST(FileSignature, LeadingBytesMustBeThoseOfTheDeclaredType) {
  struct Case {
    std::string_view mime_type;
    std::string bytes;
    bool matches;
  };
  const std::string png = "\x89PNG\r\n\x1a\n"s;
  const Case cases[] = {
      {"application/pdf", "%PDF-1.7\n..."s, true},
      {"application/pdf", "%PDF-"s, true},
      {"application/pdf", "%PDF"s, false},        // cut short
      {"application/pdf", " %PDF-1.7"s, false},   // not at the start
      {"application/pdf", "%pdf-1.7"s, false},    // case counts
      {"application/pdf", png + "rest"s, false},  // another type's bytes
      {"image/png", png + "\0\0\0\rIHDR"s, true},
      {"image/png", png.substr(0, 7), false},
      {"image/png", "\x89PNG\n\r\x1a\n"s, false},  // line ends swapped, as a text transfer does
      {"image/jpeg", "\xff\xd8\xff\xe0\0\x10JFIF"s, true},
      {"image/jpeg", "\xff\xd8\xff"s, true},
      {"image/jpeg", "\xff\xd8"s, false},
      {"image/jpeg", "\xff\xd9\xff\xe0"s, false},
      {"image/jpeg", "%PDF-1.7"s, false},
      {"image/jpeg", ""s, false},
      {"application/pdf", ""s, false},
      {"image/webp", "RIFF\0\0\0\0WEBP"s, false},  // no signature known: refused
      {"text/plain", "%PDF-"s, false},
      {"", "%PDF-"s, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches_file_signature(c.mime_type, c.bytes), c.matches)
        << c.mime_type << " " << testing::PrintToString(c.bytes);
}

TEST(FileSignature, OnlyTheDocumentBucketsAreChecked) {
  EXPECT_TRUE(checks_file_signature("lornav-verification"));
  EXPECT_FALSE(checks_file_signature("lornav-verification-old"));
  EXPECT_FALSE(checks_file_signature("lornav-cargo"));
  EXPECT_FALSE(checks_file_signature(""));
}

}  // namespace
}  // namespace lornavi::gateway
