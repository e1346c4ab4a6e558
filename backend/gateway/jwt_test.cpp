/*
 * Round-trips base64url over many lengths and checks its refusals, then uses sign_jwt to give
 * verify_jwt both good tokens and tokens broken in exactly one way, comparing the JwtError each
 * one yields. Every token is checked at now 1000, so exp 2000 is still valid and exp 1000 has just
 * expired.
 */
#include "backend/gateway/jwt.hpp"

#include <gtest/gtest.h>

namespace lornavi::gateway {
namespace {

constexpr std::string_view kSecret = "a-test-secret-that-is-long-enough-1234";

boost::json::object claims(std::int64_t exp) {
  return {{"sub", "7c9e6679-7425-40de-944b-e07fc1f90ae7"}, {"role", "authenticated"}, {"exp", exp}};
}

// Lengths 0 to 39 cover each remainder modulo 3, and so every tail shape of the unpadded encoding,
// with byte values that change with i.
TEST(Jwt, Base64UrlRoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    const auto enc = base64url_encode(bytes);
    EXPECT_EQ(enc.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(base64url_decode(enc), bytes);
    bytes += static_cast<char>(i * 37);
  }
}

TEST(Jwt, Base64UrlRefusesForeignAlphabetAndNonCanonicalTails) {
  EXPECT_FALSE(base64url_decode("ab+c"));
  EXPECT_FALSE(base64url_decode("abc="));
  // A single character carries only six bits, less than one byte, so no text of length one is
  // valid.
  EXPECT_FALSE(base64url_decode("a"));
  EXPECT_EQ(base64url_decode("QQ"), "A");
  EXPECT_FALSE(base64url_decode("QR"));  // leftover bits set: a second spelling of "A"
}

TEST(Jwt, SignedTokenVerifiesAndKeepsClaims) {
  const auto token = sign_jwt(claims(2000), kSecret);
  const auto verified = verify_jwt(token, kSecret, 1000);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->at("sub").as_string(), "7c9e6679-7425-40de-944b-e07fc1f90ae7");
}

TEST(Jwt, RefusesWhatItMustRefuse) {
  const auto good = sign_jwt(claims(2000), kSecret);
  const auto head_none = base64url_encode(R"j({"alg":"none","typ":"JWT"})j");
  const auto head_hs512 = base64url_encode(R"j({"alg":"HS512","typ":"JWT"})j");
  // The payload and signature of a good token, to be paired with the forged headers below.
  const auto body = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  const auto sig = good.substr(good.rfind('.') + 1);
  // no_exp has a role but no exp, and no_role has exp 2000 but no role, so each fails only its own
  // claim check.
  const auto no_exp = sign_jwt(boost::json::object{{"role", "authenticated"}}, kSecret);
  const auto no_role = sign_jwt(boost::json::object{{"exp", 2000}}, kSecret);
  struct Case {
    std::string name;
    std::string token;
    JwtError error;
  };
  // Dropping two characters leaves a 41-character signature, a length no unpadded base64 text can
  // have (41 mod 4 is 1), so it is malformed. Changing one character ten from the end keeps the
  // base64 valid and gives bad_signature.
  const std::vector<Case> cases = {
      {"wrong key", sign_jwt(claims(2000), "another-secret-another-secret-12"),
       JwtError::bad_signature},
      {"alg none", head_none + "." + body + ".", JwtError::bad_algorithm},
      {"alg none with signature", head_none + "." + body + "." + sig, JwtError::bad_algorithm},
      {"other alg", head_hs512 + "." + body + "." + sig, JwtError::bad_algorithm},
      {"expired", sign_jwt(claims(1000), kSecret), JwtError::expired},
      {"no expiry", no_exp, JwtError::bad_claims},
      {"no role", no_role, JwtError::bad_claims},
      {"two parts", good.substr(0, good.rfind('.')), JwtError::malformed},
      {"four parts", good + ".x", JwtError::malformed},
      {"truncated signature", good.substr(0, good.size() - 2), JwtError::malformed},
      {"other signature",
       good.substr(0, good.size() - 10) + (good[good.size() - 10] == 'A' ? "B" : "A") +
           good.substr(good.size() - 9),
       JwtError::bad_signature},
      {"not base64", "!!!.???.###", JwtError::malformed},
      {"oversized", std::string(8001, 'a'), JwtError::malformed},
  };
  for (const auto& c : cases) {
    const auto r = verify_jwt(c.token, kSecret, 1000);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// Keeps the good header and signature and swaps in a payload with another sub; because the MAC
// covers the payload text, the result is bad_signature and not a claim error.
TEST(Jwt, ChangedPayloadBreaksTheSignature) {
  const auto good = sign_jwt(claims(2000), kSecret);
  auto other = claims(2000);
  other["sub"] = "00000000-0000-4000-8000-000000000000";
  const auto forged_body = base64url_encode(boost::json::serialize(other));
  const auto forged =
      good.substr(0, good.find('.') + 1) + forged_body + good.substr(good.rfind('.'));
  const auto r = verify_jwt(forged, kSecret, 1000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JwtError::bad_signature);
}

}  // namespace
}  // namespace lornavi::gateway
