/*
 * Checks how the relay builds the message for DATA, its quoted-printable body encoding, its reply
 * parser, and how relay options and the relay password are read at start-up. The settings tests go
 * through a local `parse` helper that fakes a command line for `parse_settings`. Password checks
 * then pass the parsed result to `load_secrets`.
 */
#include "backend/gateway/smtp.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <vector>

namespace lornavi::gateway {
namespace {

TEST(Smtp, MessageLinesCannotEndTheDataOrAddHeaders) {
  Mail m;
  m.to = "ana@example.test";
  // The CRLF in the subject must not start a new header: the expected output has it turned into
  // two spaces, so "Bcc:" stays inside the Subject line.
  m.subject = "Confirm\r\nBcc: eve@example.test";
  // Mixes a bare LF, a CRLF, a lone dot and a line that already starts with two dots, so each gets
  // a leading dot doubled: "." becomes ".." and "..two dots" becomes "...two dots".
  m.text = "First line\n.\n..two dots\r\nlast";
  m.link = "http://127.0.0.1/auth/v1/verify?token=a";
  const auto data = smtp_data("no-reply@lornavi.test", m, "Sun, 13 Dec 2026 10:00:00 +0000", "x@y");
  EXPECT_NE(data.find("\r\nSubject: Confirm  Bcc: eve@example.test\r\n"), std::string::npos);
  EXPECT_EQ(data.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(data.find("\r\n\r\nFirst line\r\n..\r\n...two dots\r\nlast\r\n\r\nhttp://127.0.0.1/"),
            std::string::npos)
      << data;
  EXPECT_TRUE(data.ends_with("token=a\r\n.\r\n"));
  // Only the final line is a lone dot, and no bare line feed is sent.
  EXPECT_EQ(data.find("\r\n.\r\n"), data.size() - 5);
  // Every LF must be preceded by CR.
  for (std::size_t i = data.find('\n'); i != std::string::npos; i = data.find('\n', i + 1))
    ASSERT_EQ(data[i - 1], '\r') << "at " << i;
  EXPECT_NE(data.find("Content-Transfer-Encoding: 7bit\r\n"), std::string::npos);
}

// Undoes quoted-printable: soft breaks and =XX escapes.
std::string decode_quoted_printable(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '=') {
      out += body[i];
    } else if (body.substr(i + 1, 2) == "\r\n") {
      i += 2;
    } else {
      out += static_cast<char>(std::stoi(std::string(body.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

TEST(Smtp, LongOrNonAsciiLinesGoQuotedPrintableWithinTheLineLimit) {
  Mail m;
  m.to = "ana@example.test";
  m.subject = "Confirm your email";
  // Holds non-ASCII bytes and a literal '=', which quoted-printable has to escape as well.
  m.text = "Potvrdite nalog: \xc4\x91 = .";
  // A link with the longest return address the gateway accepts, encoded.
  m.link = "http://127.0.0.1:54321/auth/v1/verify?token=t&type=signup&redirect_to=" +
           std::string(std::size_t{2000} * 3, '%');
  const auto data = smtp_data("a@b.test", m, "d", "x@y");
  EXPECT_NE(data.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  // The first blank line ends the headers; the +4 skips that CRLF CRLF.
  const auto body_at = data.find("\r\n\r\n") + 4;
  // The trailing 3 removes the ".\r\n" terminator. The CRLF before it stays, since it ends the
  // body's last line.
  std::string body = data.substr(body_at, data.size() - body_at - 3);  // without ".\r\n"
  for (std::size_t pos = 0; pos < body.size();) {
    const auto end = body.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - pos, 76u);
    for (std::size_t i = pos; i < end; ++i)
      ASSERT_LT(static_cast<unsigned char>(body[i]), 0x7f);
    pos = end + 2;
  }
  // Decoding gives back the text, a blank line, the link and a final CRLF, which is the layout of
  // the plain body.
  EXPECT_EQ(decode_quoted_printable(body), m.text + "\r\n\r\n" + m.link + "\r\n");
}

TEST(Smtp, ParsesReplies) {
  struct Case {
    std::string text;
    int code;  // 0: not a complete reply
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"250 ok\r\n", 250, {"ok"}},
      {"220\r\n", 220, {""}},
      {"250-relay\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n",
       250,
       {"relay", "STARTTLS", "AUTH PLAIN LOGIN"}},
      {"250-relay\r\n", 0, {}},            // more lines to come
      {"250-relay\r\n354 go\r\n", 0, {}},  // codes differ
      {"25x ok\r\n", 0, {}},
      {"650 ok\r\n", 0, {}},
      {"250_ok\r\n", 0, {}},
      {"250 ok\r\n250 again\r\n", 0, {}},  // two replies
      {"250 ok", 0, {}},
  };
  for (const auto& c : cases) {
    const auto r = parse_smtp_reply(c.text);
    if (c.code == 0) {
      EXPECT_FALSE(r) << c.text;
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->code, c.code) << c.text;
    EXPECT_EQ(r->lines, c.lines) << c.text;
  }
}

// The program name is inserted as argv[0], as a real command line would have it. The char pointers
// point into `args`, which outlives the call.
std::expected<Settings, std::string> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "lornavi-backend");
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (auto& a : args)
    argv.push_back(a.data());
  return parse_settings(static_cast<int>(argv.size()), argv.data());
}

TEST(Smtp, RefusesRelaySettingsThatCannotWorkOrAreUnsafe) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases{
      {{"--smtp-host", "mail.example.test", "--smtp-from", "no-reply@lornavi.test"}, ""},
      {{"--smtp-host", "mail.example.test", "--smtp-from", "a@b", "--smtp-user", "u",
        "--smtp-password-file", "/nonexistent", "--smtp-tls", "tls"},
       ""},
      {{"--smtp-host", "mail.example.test"}, "sender address"},
      {{"--smtp-from", "a@b"}, "need the relay's host"},
      {{"--smtp-host", "mail.example.test", "--smtp-from", "a@b\r\nBcc: c@d"}, "sender address"},
      {{"--smtp-host", "mail.example.test", "--smtp-from", "<a@b>"}, "sender address"},
      {{"--smtp-host", "mail.example.test", "--smtp-from", "a@b", "--smtp-user", "u", "--smtp-tls",
        "none"},
       "over TLS only"},
      {{"--smtp-host", "mail.example.test", "--smtp-from", "a@b", "--smtp-password-file", "/p"},
       "needs a user name"},
      {{"--smtp-tls", "sometimes"}, "auto, starttls, tls or none"},
      {{"--smtp-host", "mail.example.test", "--smtp-from", "a@b", "--smtp-port", "0"},
       "--smtp-port"},
  };
  for (const auto& c : cases) {
    const auto s = parse(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.args[1] << ": " << (s ? "" : s.error());
    } else {
      ASSERT_FALSE(s) << c.error;
      EXPECT_NE(s.error().find(c.error), std::string::npos) << s.error();
    }
  }
  const auto implicit = parse({"--smtp-host", "h", "--smtp-from", "a@b", "--smtp-tls", "tls"});
  // With no --smtp-port, implicit TLS gives 465 and the default mode gives 587.
  EXPECT_EQ(implicit->smtp.effective_port(), 465);
  EXPECT_EQ(parse({"--smtp-host", "h", "--smtp-from", "a@b"})->smtp.effective_port(), 587);
}

TEST(Smtp, TheRelayPasswordComesFromItsFileAndIsNeededWithAUser) {
  char dir_template[] = "/tmp/lornavi-smtp-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable char array.
  const std::filesystem::path dir = ::mkdtemp(dir_template);
  const auto file = dir / "password";
  // The expected password keeps its inner spaces but loses the trailing CRLF.
  std::ofstream(file) << "s3cret with spaces\r\n";
  auto with_file = parse({"--data-dir", dir.string(), "--smtp-host", "h", "--smtp-from", "a@b",
                          "--smtp-user", "u", "--smtp-password-file", file.string()});
  ASSERT_TRUE(with_file);
  const auto secrets = load_secrets(*with_file);
  ASSERT_TRUE(secrets) << secrets.error();
  EXPECT_EQ(secrets->smtp_password, "s3cret with spaces");

  auto missing = parse(
      {"--data-dir", dir.string(), "--smtp-host", "h", "--smtp-from", "a@b", "--smtp-user", "u"});
  ASSERT_TRUE(missing);
  const auto refused = load_secrets(*missing);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("needs a password"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lornavi::gateway
