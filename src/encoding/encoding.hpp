// Byte encodings used across the shell and the gateway: one base64 codec (libsodium's) in the two
// forms the program speaks, and hexadecimal digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lornavi::encoding {

enum class Base64 {
  // The standard alphabet (`+`, `/`) with `=` padding to a multiple of four characters: the page
  // bridge's byte bodies, minisign files, SMTP authentication.
  padded,
  // The URL alphabet (`-`, `_`) without padding: token parts, content-security-policy nonces.
  url_unpadded,
};

std::string base64_encode(std::string_view bytes, Base64 form);

// The bytes of `text` when all of it is base64 of the given form in its one canonical spelling:
// only the form's alphabet, its padding exactly (none for `url_unpadded`), and the unused bits of
// the last character zero. Characters in `ignore` (for example line breaks) are skipped wherever
// they stand.
std::optional<std::string> base64_decode(std::string_view text, Base64 form,
                                         const char* ignore = nullptr);

// The value of a hexadecimal digit of either case, or -1 for any other character.
int hex_digit_value(char c);

// `byte` as two upper-case hexadecimal digits appended to `out` (percent and quoted-printable
// escapes).
void append_hex_upper(std::string& out, unsigned char byte);

}  // namespace lornavi::encoding
