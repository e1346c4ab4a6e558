// Access tokens: JSON Web Tokens signed with HMAC-SHA256, and the base64url coding they use.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lornavi::gateway {

std::string base64url_encode(std::string_view bytes);
// Accepts the unpadded alphabet only; anything else gives nothing.
std::optional<std::string> base64url_decode(std::string_view text);

std::string hmac_sha256(std::string_view key, std::string_view data);

// The longest token accepted here and by the desktop shell; the gateway issues none longer.
inline constexpr std::size_t kMaxTokenBytes = 8000;

std::string sign_jwt(const boost::json::object& claims, std::string_view secret);

enum class JwtError { malformed, bad_algorithm, bad_signature, expired, bad_claims };
const char* to_string(JwtError e);

// Checks the form, the algorithm (HS256 only), the signature and the expiry (`exp` required,
// later than `now`). Returns the claims.
std::expected<boost::json::object, JwtError> verify_jwt(std::string_view token,
                                                        std::string_view secret, std::int64_t now);

}  // namespace lornavi::gateway
