// The leading bytes of stored documents. Buckets that hold documents other people open (the
// verification documents a reviewer downloads) accept a file only when its first bytes are those
// of the content type it was uploaded with, so that a file never reaches a reader as a type it is
// not.
#pragma once

#include <string_view>

namespace lornavi::gateway {

// Whether uploads into the bucket must start with their content type's signature.
bool checks_file_signature(std::string_view bucket);

// Whether `bytes` start with the signature of `mime_type`: PDF `%PDF-`, PNG its eight-byte
// signature, JPEG FF D8 FF. A type without a known signature never matches.
bool matches_file_signature(std::string_view mime_type, std::string_view bytes);

}  // namespace lornavi::gateway
