/*
 * Checks uploaded bytes against fixed leading-byte signatures, and reads a JPEG's stated size by
 * walking its marker segments up to the first frame header. Which checks apply depends on the
 * bucket name, compared exactly against two fixed lists. The signature check and the size read are
 * independent, so callers run whichever ones the bucket requires.
 */
#include "backend/gateway/file_signature.hpp"

#include <array>

namespace lornavi::gateway {
namespace {

struct Signature {
  std::string_view mime_type;
  std::string_view leading;
};

using namespace std::string_view_literals;

// Entries are looked up by exact content type, and the first match wins. WebP is handled
// separately because its form type comes after four length bytes, not at the start.
constexpr std::array kSignatures{
    Signature{"application/pdf", "%PDF-"sv},
    Signature{"image/png", "\x89PNG\r\n\x1a\n"sv},
    Signature{"image/jpeg", "\xff\xd8\xff"sv},
};

constexpr std::array kCheckedBuckets{"lornav-verification"sv, "lornav-cargo"sv,
                                     "lornav-freight-documents"sv};
constexpr std::array kSizedBuckets{"lornav-cargo"sv};

// Casting through unsigned char stops bytes of 0x80 and above from turning negative where char is
// signed.
unsigned byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

// Start-of-frame markers C0 … CF carry the size, except DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_marker(unsigned marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

}  // namespace

std::optional<ImageSize> jpeg_image_size(std::string_view bytes) {
  if (bytes.size() < 4 || byte_at(bytes, 0) != 0xff || byte_at(bytes, 1) != 0xd8)
    return std::nullopt;
  // pos always points at the 0xff that should open the next marker.
  std::size_t pos = 2;
  while (pos < bytes.size()) {
    if (byte_at(bytes, pos) != 0xff)
      return std::nullopt;
    while (pos < bytes.size() && byte_at(bytes, pos) == 0xff)  // fill bytes
      ++pos;
    if (pos >= bytes.size())
      return std::nullopt;
    const unsigned marker = byte_at(bytes, pos++);
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))  // no length
      continue;
    if (marker == 0xd8 || marker == 0xd9 || marker == 0xda || marker == 0x00)
      return std::nullopt;  // a second start, the end or the scan before any frame header
    if (pos + 2 > bytes.size())
      return std::nullopt;
    // The length is big-endian and counts its own two bytes, so pos + length is where the next
    // marker starts. For example, a 9-byte body gives a length of 11.
    const std::size_t length = (byte_at(bytes, pos) << 8) | byte_at(bytes, pos + 1);
    if (length < 2 || pos + length > bytes.size())
      return std::nullopt;
    if (is_frame_marker(marker)) {
      if (length < 7)
        return std::nullopt;
      // The byte at pos + 2 holds the precision. Height and width follow as big-endian pairs, and
      // the length >= 7 check keeps them inside the segment.
      const int height = static_cast<int>((byte_at(bytes, pos + 3) << 8) | byte_at(bytes, pos + 4));
      const int width = static_cast<int>((byte_at(bytes, pos + 5) << 8) | byte_at(bytes, pos + 6));
      if (width == 0 || height == 0)
        return std::nullopt;
      return ImageSize{width, height};
    }
    pos += length;
  }
  return std::nullopt;
}

bool requires_image_size(std::string_view bucket) {
  for (const auto b : kSizedBuckets)
    if (b == bucket)
      return true;
  return false;
}

bool checks_file_signature(std::string_view bucket) {
  for (const auto b : kCheckedBuckets)
    if (b == bucket)
      return true;
  return false;
}

bool matches_file_signature(std::string_view mime_type, std::string_view bytes) {
  // WebP: a RIFF container (`RIFF`, four bytes of length) whose form type is `WEBP`.
  if (mime_type == "image/webp")
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
  for (const auto& s : kSignatures)
    if (s.mime_type == mime_type)
      return bytes.starts_with(s.leading);
  return false;
}

}  // namespace lornavi::gateway
