/*
 * Issues and checks HS256 JSON Web Tokens. sign_jwt base64url-encodes a fixed header and the
 * serialised claims, joins them with a dot, and appends the base64url HMAC-SHA256 of that text.
 * verify_jwt takes the same steps in reverse and stops at the first one that fails, each with its
 * own JwtError. Header and payload both go through parse_object, which uses the exact parser so
 * that numbers such as exp keep the value as written.
 */
#include "backend/gateway/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "backend/gateway/json_exact.hpp"
#include "encoding/encoding.hpp"

namespace lornavi::gateway {
namespace {

// Gives nothing when the text is not JSON or is JSON of another kind, such as an array or a
// number; verify_jwt reports both as malformed.
std::optional<boost::json::object> parse_object(std::string_view text) {
  boost::system::error_code ec;
  auto v = parse_json_exact(text, ec);
  if (ec || !v.is_object())
    return std::nullopt;
  return std::move(v.as_object());
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  return encoding::base64_encode(bytes, encoding::Base64::url_unpadded);
}

// Only the canonical spelling is accepted (no padding, unused bits zero), so that each token has
// exactly one.
std::optional<std::string> base64url_decode(std::string_view text) {
  return encoding::base64_decode(text, encoding::Base64::url_unpadded);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  // HMAC writes the digest length into len, so the result holds only the written bytes (32 for
  // SHA-256) of the larger buffer.
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md.data(), &len);
  return std::string(reinterpret_cast<const char*>(md.data()), len);
}

std::string sign_jwt(const boost::json::object& claims, std::string_view secret) {
  std::string input = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  input += '.';
  input += base64url_encode(boost::json::serialize(claims));
  // The signature covers the text built so far, the two encoded parts joined by a dot, which is
  // why the second dot is appended only after it is computed.
  const std::string sig = base64url_encode(hmac_sha256(secret, input));
  input += '.';
  input += sig;
  return input;
}

const char* to_string(JwtError e) {
  switch (e) {
    case JwtError::malformed:
      return "malformed token";
    case JwtError::bad_algorithm:
      return "unsupported signing algorithm";
    case JwtError::bad_signature:
      return "invalid signature";
    case JwtError::expired:
      return "token is expired";
    case JwtError::bad_claims:
      return "invalid claims";
  }
  // Reached only by a value outside the five named ones.
  return "invalid token";
}

std::expected<boost::json::object, JwtError> verify_jwt(std::string_view token,
                                                        std::string_view secret, std::int64_t now) {
  // Checked before any decoding, so an oversized token costs no base64 or JSON work; 8001 bytes is
  // malformed.
  if (token.size() > kMaxTokenBytes)
    return std::unexpected(JwtError::malformed);
  const auto d1 = token.find('.');
  if (d1 == std::string_view::npos)
    return std::unexpected(JwtError::malformed);
  // Exactly two dots are required: a third makes a four-part token malformed, and a missing second
  // one a two-part token.
  const auto d2 = token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos)
    return std::unexpected(JwtError::malformed);
  const auto header_text = base64url_decode(token.substr(0, d1));
  const auto payload_text = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  const auto signature = base64url_decode(token.substr(d2 + 1));
  if (!header_text || !payload_text || !signature)
    return std::unexpected(JwtError::malformed);
  const auto header = parse_object(*header_text);
  if (!header)
    return std::unexpected(JwtError::malformed);
  const auto* alg = header->if_contains("alg");
  // The algorithm is checked before the signature, so a header with alg none is refused as
  // bad_algorithm whatever the signature part holds.
  if (!alg || !alg->is_string() || alg->as_string() != "HS256")
    return std::unexpected(JwtError::bad_algorithm);
  // The MAC is recomputed over the token's own encoded text up to the second dot, not over
  // re-encoded JSON, so any change to the text of either part changes it.
  const std::string expected = hmac_sha256(secret, token.substr(0, d2));
  // CRYPTO_memcmp takes the same time wherever the bytes differ; the length test comes first so
  // that it reads within both buffers.
  if (signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
    return std::unexpected(JwtError::bad_signature);
  // The claims are read only once the signature holds.
  auto claims = parse_object(*payload_text);
  if (!claims)
    return std::unexpected(JwtError::malformed);
  const auto* exp = claims->if_contains("exp");
  if (!exp || !(exp->is_int64() || exp->is_uint64() || exp->is_double()))
    return std::unexpected(JwtError::bad_claims);
  const double exp_value = exp->is_int64()    ? static_cast<double>(exp->as_int64())
                           : exp->is_uint64() ? static_cast<double>(exp->as_uint64())
                                              : exp->as_double();
  // An exp equal to now counts as expired: with now 1000, exp 1000 is refused and exp 2000 is
  // accepted. Integer values are turned into double for the comparison.
  if (exp_value <= static_cast<double>(now))
    return std::unexpected(JwtError::expired);
  const auto* role = claims->if_contains("role");
  if (!role || !role->is_string())
    return std::unexpected(JwtError::bad_claims);
  return std::move(*claims);
}

}  // namespace lornavi::gateway
