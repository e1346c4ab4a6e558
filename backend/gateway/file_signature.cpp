#include "backend/gateway/file_signature.hpp"

#include <array>

namespace lornavi::gateway {
namespace {

struct Signature {
  std::string_view mime_type;
  std::string_view leading;
};

using namespace std::string_view_literals;

constexpr std::array kSignatures{
    Signature{"application/pdf", "%PDF-"sv},
    Signature{"image/png", "\x89PNG\r\n\x1a\n"sv},
    Signature{"image/jpeg", "\xff\xd8\xff"sv},
};

constexpr std::array kCheckedBuckets{"lornav-verification"sv};

}  // namespace

bool checks_file_signature(std::string_view bucket) {
  for (const auto b : kCheckedBuckets)
    if (b == bucket)
      return true;
  return false;
}

bool matches_file_signature(std::string_view mime_type, std::string_view bytes) {
  for (const auto& s : kSignatures)
    if (s.mime_type == mime_type)
      return bytes.starts_with(s.leading);
  return false;
}

}  // namespace lornavi::gateway
