// The leading bytes of stored documents. Buckets that hold documents other people open (the
// verification documents a reviewer downloads, the freight documents of a deal) accept a file only
// when its first bytes are those of the content type it was uploaded with, so that a file never
// reaches a reader as a type it is not.
#pragma once

#include <optional>
#include <string_view>

namespace lornavi::gateway {

// Whether uploads into the bucket must start with their content type's signature.
bool checks_file_signature(std::string_view bucket);

// Whether `bytes` start with the signature of `mime_type`: PDF `%PDF-`, PNG its eight-byte
// signature, JPEG FF D8 FF, WebP `RIFF`, a length, `WEBP`. A type without a known signature never
// matches.
bool matches_file_signature(std::string_view mime_type, std::string_view bytes);

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The size a JPEG states in its frame header (the first SOF segment), read from the markers
// before the scan without decoding anything; none when the bytes are not a JPEG whose header
// gives a size. Cargo photos are recorded with this size, so that a listing never claims another.
std::optional<ImageSize> jpeg_image_size(std::string_view bytes);

// Whether uploads into the bucket must be images whose size the header states (cargo photos).
bool requires_image_size(std::string_view bucket);

}  // namespace lornavi::gateway
