/*
 * Table-driven tests cover the signature match, the bucket lists and the JPEG size reader. The
 * JPEG inputs are built from small segment and frame helpers, so each case differs from a valid
 * file in one place.
 */
#include "backend/gateway/file_signature.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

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
  // The byte strings use the s suffix so that embedded zero bytes stay part of the value instead
  // of ending it.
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
      {"image/webp", "RIFF\x24\0\0\0WEBPVP8 "s, true},
      {"image/webp", "RIFF\0\0\0\0WEBP"s, true},
      {"image/webp", "RIFF\0\0\0\0WAVE"s, false},  // another RIFF form
      {"image/webp", "RIFF\0\0\0WEBP"s, false},    // length cut short
      {"image/webp", png + "WEBP"s, false},
      {"image/gif", "GIF89a"s, false},  // no signature known: refused
      {"text/plain", "%PDF-"s, false},
      {"", "%PDF-"s, false},
  };
  // The printed bytes identify the failing case, since several cases share a content type.
  for (const auto& c : cases)
    EXPECT_EQ(matches_file_signature(c.mime_type, c.bytes), c.matches)
        << c.mime_type << " " << testing::PrintToString(c.bytes);
}

TEST(FileSignature, OnlyTheDocumentAndPhotoBucketsAreChecked) {
  EXPECT_TRUE(checks_file_signature("lornav-verification"));
  // A name that only starts with a listed bucket is refused, because the match is exact.
  EXPECT_FALSE(checks_file_signature("lornav-verification-old"));
  EXPECT_TRUE(checks_file_signature("lornav-cargo"));
  EXPECT_FALSE(checks_file_signature("lornav-cargo-old"));
  EXPECT_TRUE(checks_file_signature("lornav-freight-documents"));
  EXPECT_FALSE(checks_file_signature(""));
  EXPECT_TRUE(requires_image_size("lornav-cargo"));
  EXPECT_FALSE(requires_image_size("lornav-verification"));
}

// A segment: marker and a two-byte length that counts itself.
std::string segment(unsigned char marker, const std::string& body) {
  // For example, a 9-byte frame body gives a length of 11, written as 0x00 then 0x0b after the
  // marker.
  const std::size_t length = body.size() + 2;
  return "\xff"s + static_cast<char>(marker) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xff) + body;
}

// A frame header body: precision, height, width, one component.
std::string frame(int width, int height) {
  // The body is nine bytes in all, so a frame segment's length is 11, which passes the reader's
  // length >= 7 check.
  return "\x08"s + static_cast<char>(height >> 8) + static_cast<char>(height & 0xff) +
         static_cast<char>(width >> 8) + static_cast<char>(width & 0xff) + "\x01\x01\x11\x00"s;
}

TEST(FileSignature, JpegSizeComesFromTheFirstFrameHeader) {
  const std::string soi = "\xff\xd8"s;
  const std::string app0 = segment(0xe0, "JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s);
  // A 300-byte body gives a length of 302, whose high byte is non-zero, so both length bytes are
  // exercised.
  const std::string exif = segment(0xe1, std::string(300, 'x'));
  // The scan marker ends the search, and the trailing text stands for scan data the reader never
  // reaches.
  const std::string sos = segment(0xda, "\x01\x01\x00\x00\x3f\x00"s) + "scan";
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::pair<int, int>> size;
  };
  // In the fill-bytes case, dropping the segment's own 0xff leaves two fill bytes before the
  // marker. Cutting the frame segment to 7 bytes leaves a length of 11 running past the end.
  // 0x4000 claims 16384 bytes when only three follow. The stray 'x' is not 0xff where a marker
  // must start. The SOI plus one 0xff is only three bytes, under the four the reader needs. Height
  // 40000 shows the two bytes are read unsigned, and the 0xc4 segment before it is skipped rather
  // than taken as a frame.
  const Case cases[] = {
      {"baseline", soi + app0 + segment(0xc0, frame(1600, 1200)) + sos, std::pair{1600, 1200}},
      {"progressive", soi + segment(0xc2, frame(640, 480)) + sos, std::pair{640, 480}},
      {"after metadata and tables",
       soi + app0 + exif + segment(0xdb, std::string(65, 'q')) +
           segment(0xc4, std::string(20, 'h')) + segment(0xc0, frame(300, 40000)) + sos,
       std::pair{300, 40000}},
      {"fill bytes before a marker", soi + "\xff\xff"s + segment(0xc0, frame(8, 9)).substr(1),
       std::pair{8, 9}},
      {"scan before any frame", soi + app0 + sos + segment(0xc0, frame(10, 10)), std::nullopt},
      {"zero width", soi + segment(0xc0, frame(0, 10)) + sos, std::nullopt},
      {"frame header cut short", soi + segment(0xc0, frame(10, 10)).substr(0, 7), std::nullopt},
      {"length beyond the end", soi + "\xff\xe0\x40\x00"s + "abc", std::nullopt},
      {"garbage between segments", soi + app0 + "x" + segment(0xc0, frame(10, 10)), std::nullopt},
      {"not a jpeg", "\x89PNG\r\n\x1a\n"s + segment(0xc0, frame(10, 10)), std::nullopt},
      {"start only", soi + "\xff"s, std::nullopt},
      {"empty", ""s, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto size = jpeg_image_size(c.bytes);
    // ASSERT ends the test on a mismatch, so c.size is never dereferenced when it is empty.
    ASSERT_EQ(size.has_value(), c.size.has_value()) << c.name;
    if (size) {
      EXPECT_EQ(size->width, c.size->first) << c.name;
      EXPECT_EQ(size->height, c.size->second) << c.name;
    }
  }
}

}  // namespace
}  // namespace lornavi::gateway
