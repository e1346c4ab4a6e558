#include "backend/gateway/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace lornavi::gateway {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decode_char(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '-')
    return 62;
  if (c == '_')
    return 63;
  return -1;
}

std::optional<boost::json::object> parse_object(std::string_view text) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object())
    return std::nullopt;
  return std::move(v.as_object());
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1)
    return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    const int d = decode_char(c);
    if (d < 0)
      return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero, so that each token has exactly one spelling.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return std::nullopt;
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md.data(), &len);
  return std::string(reinterpret_cast<const char*>(md.data()), len);
}

std::string sign_jwt(const boost::json::object& claims, std::string_view secret) {
  std::string input = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  input += '.';
  input += base64url_encode(boost::json::serialize(claims));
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
  return "invalid token";
}

std::expected<boost::json::object, JwtError> verify_jwt(std::string_view token,
                                                        std::string_view secret, std::int64_t now) {
  if (token.size() > kMaxTokenBytes)
    return std::unexpected(JwtError::malformed);
  const auto d1 = token.find('.');
  if (d1 == std::string_view::npos)
    return std::unexpected(JwtError::malformed);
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
  if (!alg || !alg->is_string() || alg->as_string() != "HS256")
    return std::unexpected(JwtError::bad_algorithm);
  const std::string expected = hmac_sha256(secret, token.substr(0, d2));
  if (signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
    return std::unexpected(JwtError::bad_signature);
  auto claims = parse_object(*payload_text);
  if (!claims)
    return std::unexpected(JwtError::malformed);
  const auto* exp = claims->if_contains("exp");
  if (!exp || !(exp->is_int64() || exp->is_uint64() || exp->is_double()))
    return std::unexpected(JwtError::bad_claims);
  const double exp_value = exp->is_int64()    ? static_cast<double>(exp->as_int64())
                           : exp->is_uint64() ? static_cast<double>(exp->as_uint64())
                                              : exp->as_double();
  if (exp_value <= static_cast<double>(now))
    return std::unexpected(JwtError::expired);
  const auto* role = claims->if_contains("role");
  if (!role || !role->is_string())
    return std::unexpected(JwtError::bad_claims);
  return std::move(*claims);
}

}  // namespace lornavi::gateway
