// The framework's updater: minisign verification and release descriptions.
#include "framework/updater.hpp"

#include <gtest/gtest.h>

#include "updates/test_support.hpp"

namespace lornavi::framework {
namespace {

using updates::test::base64;
using updates::test::SigningKey;

using namespace std::string_view_literals;

// Installer bytes hold zero bytes too: the whole of them is signed and verified.
constexpr std::string_view kData = "installer bytes \x00\x01\x02 end"sv;

// Steps past `index` newlines to reach the zero-based line and replaces it without its newline:
// for "a\nb\nc\n" and index 2 the start is offset 4, so "c" is swapped. If the line has no
// trailing newline, end is npos and the replace runs to the end of the text.
std::string replace_line(std::string text, std::size_t index, std::string_view line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i)
    start = text.find('\n', start) + 1;
  const auto end = text.find('\n', start);
  return text.replace(start, end - start, line);
}

// Keeps only lines that end in '\n'; text after the last newline is dropped, so "a\nb" yields just
// {"a"}.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The output buffer is sized like the input, which is always enough because decoding shrinks. It
// is then cut to the length written. Standard padded base64 is expected.
std::string decode64(const std::string& text) {
  std::string bin(text.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), text.data(),
                    text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bin.resize(len);
  return bin;
}

// The name also becomes the test's suffix, so it must be unique and usable as an identifier.
// `signature` builds the text to verify from the test's key, and `valid` is the expected outcome.
struct SignatureCase {
  const char* name;
  std::function<std::string(const SigningKey&)> signature;
  bool valid;
};
// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const SignatureCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdatesMinisign : public ::testing::TestWithParam<SignatureCase> {};

// Each case gets a fresh key, parsed from its config form, and the case's signature is checked
// against kData. An unexpected rejection prints the verifier's error.
TEST_P(UpdatesMinisign, Verifies) {
  const auto& c = GetParam();
  const auto key = SigningKey::generate();
  auto pub = parse_minisign_public_key(key.config_pubkey());
  ASSERT_TRUE(pub) << pub.error();
  const auto result = verify_minisign(*pub, c.signature(key), kData);
  EXPECT_EQ(result.has_value(), c.valid) << (result ? "" : result.error());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatesMinisign,
    ::testing::Values(
        SignatureCase{"prehashed", [](const SigningKey& k) { return k.signature(kData); }, true},
        SignatureCase{"legacy", [](const SigningKey& k) { return k.signature(kData, false); },
                      true},
        SignatureCase{"file_text_itself",
                      [](const SigningKey& k) { return k.signature_file(kData); }, true},
        SignatureCase{"other_data",
                      [](const SigningKey& k) { return k.signature(std::string(kData) + "x"); },
                      false},
        SignatureCase{"other_key",
                      [](const SigningKey&) { return SigningKey::generate().signature(kData); },
                      false},
        SignatureCase{"other_key_with_same_id",
                      [](const SigningKey& k) {
                        // A different key pair under the same id, so rejection has to come from
                        // the signature check, not from an id mismatch.
                        auto other = SigningKey::generate();
                        other.id = k.id;
                        return other.signature(kData);
                      },
                      false},
        SignatureCase{"trusted_comment_altered",
                      [](const SigningKey& k) {
                        return base64(replace_line(k.signature_file(kData), 2,
                                                   "trusted comment: timestamp:0\tfile:evil"));
                      },
                      false},
        SignatureCase{"global_signature_missing",
                      [](const SigningKey& k) {
                        auto text = k.signature_file(kData);
                        // Searching back from size-2 skips the final newline and finds the one
                        // ending the trusted comment. The cut keeps three lines and drops the
                        // global signature.
                        return base64(text.substr(0, text.rfind('\n', text.size() - 2) + 1));
                      },
                      false},
        SignatureCase{"unknown_algorithm",
                      [](const SigningKey& k) {
                        const auto text = k.signature_file(kData);
                        const auto lines = split(text);
                        // The decoded signature line starts with the two-byte algorithm tag. It is
                        // re-encoded after the change, so only the tag differs.
                        auto raw = decode64(lines[1]);
                        raw[1] = 'X';  // "EX"
                        return base64(replace_line(text, 1, base64(raw)));
                      },
                      false},
        SignatureCase{"not_base64", [](const SigningKey&) { return std::string("%%%"); }, false},
        SignatureCase{"empty", [](const SigningKey&) { return std::string(); }, false}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) {
      return std::string(info.param.name);
    });

TEST(UpdatesMinisignKey, AcceptsEveryFormOfTheSameKey) {
  const auto key = SigningKey::generate();
  const auto file = key.public_key_file();
  // Takes the second line without its newline: for "c\nKEY\n" (size 6, first newline at 1) the
  // length is 6-1-2 = 3, giving "KEY".
  const auto line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
  // The config form, the whole key file and the bare key line must all yield the same key bytes
  // and id.
  for (const auto& text : {key.config_pubkey(), file, line}) {
    auto pub = parse_minisign_public_key(text);
    ASSERT_TRUE(pub) << text;
    EXPECT_TRUE(std::equal(pub->key.begin(), pub->key.end(), key.pk.begin()));
    EXPECT_TRUE(std::equal(pub->key_id.begin(), pub->key_id.end(), key.id.begin()));
  }
  EXPECT_FALSE(parse_minisign_public_key(""));
  // A well-formed file whose key line decodes to far too few bytes for an id and key must still be
  // rejected.
  EXPECT_FALSE(parse_minisign_public_key(base64("untrusted comment: x\nAAAA\n")));
}

TEST(UpdatesReleaseDescription, OffersOnlyNewerVersionsForThisPlatform) {
  const auto current = *parse_semver("0.9.6");
  const auto body = [](std::string_view version) {
    return std::string(R"({"version":")") + std::string(version) +
           R"(","platforms":{"linux-x86_64":{"url":"https://u/i","signature":"s"}}})";
  };
  // The outer result reports a malformed description, and the inner one holds an update only when
  // one is offered, which is why both are checked.
  auto newer = parse_release_description(body("0.10.0"), current, "0.9.6", kUpdaterTarget);
  ASSERT_TRUE(newer && *newer);
  EXPECT_EQ((*newer)->version, "0.10.0");
  EXPECT_EQ((*newer)->download_url, "https://u/i");
  EXPECT_EQ((*newer)->current_version, "0.9.6");

  // Equal, older, a prerelease of the current version (lower precedence) and build metadata (equal
  // precedence) all parse but offer nothing.
  for (const char* v : {"0.9.6", "0.9.5", "0.9.6-beta.1", "0.9.6+build.7"}) {
    auto r = parse_release_description(body(v), current, "0.9.6", kUpdaterTarget);
    ASSERT_TRUE(r) << v;
    EXPECT_FALSE(*r) << v;
  }
  // Each of these is an error: not an object, no version, a two-part or numeric version, no
  // platforms, this target's entry without a signature, or an entry only for another platform.
  for (const char* bad :
       {"[]", "{}", R"({"version":"1.0"})", R"({"version":1})",
        R"({"version":"1.0.0","platforms":{}})",
        R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
        R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"}) {
    EXPECT_FALSE(parse_release_description(bad, current, "0.9.6", kUpdaterTarget)) << bad;
  }
}

}  // namespace
}  // namespace lornavi::framework
