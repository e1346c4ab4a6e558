/*
 * Encodes and decodes base64 through libsodium and converts single hexadecimal digits. Both base64
 * calls first initialise libsodium once, map the requested form to a libsodium variant, and size
 * their buffer from the input length. Decoding accepts text only when libsodium reads all of it.
 */
#include "encoding/encoding.hpp"

#include <sodium.h>

namespace lornavi::encoding {

namespace {

int sodium_variant(Base64 form) {
  return form == Base64::padded ? sodium_base64_VARIANT_ORIGINAL
                                : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

// The codec needs no initialisation of its own; initialising once keeps the library's contract
// for every caller, whichever comes first.
void ensure_sodium() {
  // A function-local static runs `sodium_init` exactly once, even when threads race on the first
  // call; its result is not checked.
  static const int kReady = sodium_init();
  (void)kReady;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64 form) {
  ensure_sodium();
  const int variant = sodium_variant(form);
  // The encoded length counts the terminating NUL that libsodium writes.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  // Drops the NUL that libsodium wrote. For example, "f" in the padded form needs 5 bytes, so
  // "Zg==" keeps 4.
  out.pop_back();
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64 form, const char* ignore) {
  ensure_sodium();
  // Every four characters give at most three bytes, and the extra 3 covers a trailing partial
  // group. For example, "Zm9vY" reserves 6 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // `end` marks where libsodium stopped parsing, so requiring it at the text's end rejects
  // trailing characters, such as "Zg==Zg==".
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), ignore, &length, &end, sodium_variant(form)) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

void append_hex_upper(std::string& out, unsigned char byte) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  // The high nibble picks the first digit and the low nibble the second, so 0xA5 appends "A5".
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

}  // namespace lornavi::encoding
