/*
 * Hands mail to a configured SMTP relay from a thread of its own, with retries. post_mail stores
 * each message in the outbox and, given a relay, passes it to MailRelay::submit, which posts it
 * onto the relay's io_context; the single worker coroutine there sends one queued message at a
 * time through smtp_send. smtp_send resolves and connects, picks implicit TLS, STARTTLS or a plain
 * connection from SmtpTls, the user name and the server's EHLO answer, then deliver signs in,
 * sends the envelope and the text that smtp_data builds. A failure is an SmtpFailure whose
 * permanent flag decides between giving up and a later attempt after the next delay of
 * kRetryDelays; in this file queue_, waiting_ and wake_ are touched only by handlers running on
 * ioc_'s one thread.
 */
#include "backend/gateway/smtp.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

#include "encoding/encoding.hpp"

namespace lornavi::gateway {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using asio::ip::tcp;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kStepTimeout = std::chrono::seconds(30);
// Caps the bytes one reply line may take in the buffer: async_read_until on a dynamic_buffer with
// this maximum fails once a line grows past it instead of growing the buffer further.
constexpr std::size_t kMaxReplyLine = 4096;
// After this many lines read_reply stops reading, and whatever was collected is left for
// parse_smtp_reply to accept or refuse.
constexpr int kMaxReplyLines = 100;
constexpr std::size_t kMaxTextLine = 998;  // characters of a line of a message, without CRLF
// waiting_ is compared with this cap; it counts messages queued, being sent, or waiting out a
// retry delay.
constexpr std::size_t kMaxWaiting = 1000;
// Waits before the second, third and fourth attempt of a message.
constexpr std::array<std::chrono::seconds, 3> kRetryDelays{
    std::chrono::seconds(5), std::chrono::seconds(60), std::chrono::seconds(600)};

void log_line(const std::string& text) {
  // One write per line, so that lines of several threads do not interleave.
  std::cerr << ("lornavi-backend: " + text + "\n") << std::flush;
}

// Day and month names come from fixed tables, so the process locale cannot change them; gmtime_r
// gives UTC, which is why the offset is always +0000.
std::string rfc5322_date(std::time_t t) {
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The longest result for a four-digit year is 31 characters, well within 64.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string base64(std::string_view in) {
  return encoding::base64_encode(in, encoding::Base64::padded);
}

// A server's text as it may appear in the log: printable, short.
std::string loggable(const SmtpReply& r) {
  std::string text = std::to_string(r.code);
  // Only the first line, cut to 200 characters, with control characters and DEL replaced by '?',
  // so a relay's answer cannot start a new log line; e.g. code 550 with line "No such user" gives
  // "550 No such user".
  if (!r.lines.empty() && !r.lines.front().empty()) {
    text += ' ';
    for (char c : r.lines.front().substr(0, 200))
      text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  return text;
}

// A 5xx answer makes the failure permanent, so the worker gives up at once; a 4xx answer is
// retried.
SmtpFailure refused(std::string_view step, const SmtpReply& r) {
  return SmtpFailure{"the relay refused " + std::string(step) + ": " + loggable(r), r.code >= 500};
}

// Decides whether SNI applies: a host that parses as an IPv4 or IPv6 literal is an address,
// anything else a name.
bool is_ip_address(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

using Step = std::expected<SmtpReply, SmtpFailure>;

template <class Stream>
asio::awaitable<Step> read_reply(Stream& s, std::string& buf) {
  std::string text;
  for (int lines = 0; lines < kMaxReplyLines; ++lines) {
    beast::get_lowest_layer(s).expires_after(kStepTimeout);
    auto [ec, n] = co_await asio::async_read_until(s, asio::dynamic_buffer(buf, kMaxReplyLine),
                                                   "\r\n", asio::as_tuple(asio::use_awaitable));
    if (ec)
      co_return std::unexpected(SmtpFailure{"no answer from the relay: " + ec.message(), false});
    const std::string line = buf.substr(0, n);
    buf.erase(0, n);
    text += line;
    // A fourth character '-' means more lines follow, e.g. "250-SIZE\r\n" continues and "250
    // OK\r\n" ends; "250\r\n" is five bytes and ends too.
    if (line.size() < 6 || line[3] != '-')
      break;
  }
  auto reply = parse_smtp_reply(text);
  if (!reply)
    co_return std::unexpected(SmtpFailure{"the relay's answer could not be read", false});
  co_return *reply;
}

template <class Stream>
asio::awaitable<Step> command(Stream& s, std::string& buf, const std::string& line) {
  beast::get_lowest_layer(s).expires_after(kStepTimeout);
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(line + "\r\n"),
                                            asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec)
    co_return std::unexpected(SmtpFailure{"the relay's connection ended: " + ec.message(), false});
  co_return co_await read_reply(s, buf);
}

bool offers(const SmtpReply& ehlo, std::string_view keyword) {
  // Starts at the second line because the first line of an EHLO answer is the server's greeting
  // text, not an extension. The keyword must be passed in upper case; only the line's characters
  // are upper-cased. A match must be the whole word, so "STARTTLS" and "STARTTLS x" match but
  // "STARTTLSX" does not.
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    const auto& l = ehlo.lines[i];
    if (l.size() < keyword.size())
      continue;
    bool same = true;
    for (std::size_t k = 0; k < keyword.size() && same; ++k)
      same = std::toupper(static_cast<unsigned char>(l[k])) == keyword[k];
    if (same && (l.size() == keyword.size() || l[keyword.size()] == ' '))
      return true;
  }
  return false;
}

// The sign-in mechanisms named on the AUTH line of an EHLO answer, upper case.
std::vector<std::string> auth_mechanisms(const SmtpReply& ehlo) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::string l = ehlo.lines[i];
    for (char& c : l)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Both prefixes are five characters long, so position 5 starts the first name either way; e.g.
    // "AUTH PLAIN LOGIN" gives PLAIN and LOGIN.
    if (!l.starts_with("AUTH ") && !l.starts_with("AUTH="))
      continue;
    std::size_t pos = 5;
    while (pos < l.size()) {
      const auto end = l.find(' ', pos);
      // On the last name end is npos, so end - pos is huge and substr takes the rest of the line.
      out.push_back(l.substr(pos, end - pos));
      if (end == std::string::npos)
        break;
      pos = end + 1;
    }
  }
  return out;
}

// Builds a client context that allows TLS 1.2 and later, trusts the system roots plus ca_file, and
// verifies the peer. An unreadable ca_file is a permanent failure, since another attempt would
// read the same file.
std::expected<std::unique_ptr<ssl::context>, SmtpFailure> tls_context(const SmtpSettings& s) {
  auto c = std::make_unique<ssl::context>(ssl::context::tls_client);
  c->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                 ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  c->set_default_verify_paths(ec);
  if (!s.ca_file.empty()) {
    c->load_verify_file(s.ca_file.string(), ec);
    if (ec)
      return std::unexpected(
          SmtpFailure{"cannot read the relay's CA file " + s.ca_file.string(), true});
  }
  c->set_verify_mode(ssl::verify_peer);
  return c;
}

template <class Tls>
asio::awaitable<std::expected<void, SmtpFailure>> handshake(Tls& tls, const std::string& host) {
  // SNI may carry only a host name, not an IP literal, so it is set for names alone; failing to
  // set it is permanent.
  if (!is_ip_address(host) && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
    co_return std::unexpected(SmtpFailure{"cannot set the relay's host name for TLS", true});
  // Together with verify_peer from tls_context, the handshake checks both the certificate chain
  // and that the certificate names this host.
  tls.set_verify_callback(ssl::host_name_verification(host));
  beast::get_lowest_layer(tls).expires_after(kStepTimeout);
  auto [ec] =
      co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return std::unexpected(SmtpFailure{"TLS with the relay failed: " + ec.message(), false});
  co_return std::expected<void, SmtpFailure>{};
}

// From the greeting's EHLO on: sign-in, envelope, message, quit.
template <class Stream>
asio::awaitable<std::expected<void, SmtpFailure>> deliver(
    Stream& s, std::string& buf, const SmtpSettings& settings, const std::string& password,
    const Mail& mail, const std::string& helo, std::optional<SmtpReply> ehlo, bool secured) {
  using Result = std::expected<void, SmtpFailure>;
  // With implicit TLS or after STARTTLS the caller passes no EHLO answer, so EHLO is sent again
  // over the secured stream; the plain path passes the answer it already has.
  if (!ehlo) {
    auto r = co_await command(s, buf, "EHLO " + helo);
    if (!r)
      co_return std::unexpected(r.error());
    if (r->code != 250)
      co_return std::unexpected(refused("EHLO", *r));
    ehlo = std::move(*r);
  }
  if (!settings.user.empty()) {
    // The password never crosses an unsecured connection; this is permanent because another
    // attempt would meet the same connection type.
    if (!secured)
      co_return std::unexpected(
          SmtpFailure{"the password is sent over TLS only, and the connection is not", true});
    const auto mechanisms = auth_mechanisms(*ehlo);
    auto has = [&](std::string_view m) {
      return std::find(mechanisms.begin(), mechanisms.end(), m) != mechanisms.end();
    };
    Step r;
    // PLAIN is preferred: one command carrying base64 of NUL, user, NUL, password. LOGIN takes
    // three round trips, each continuing only on 334; any other answer stays in r and is refused
    // below.
    if (has("PLAIN")) {
      r = co_await command(s, buf,
                           "AUTH PLAIN " + base64(std::string(1, '\0') + settings.user +
                                                  std::string(1, '\0') + password));
    } else if (has("LOGIN")) {
      r = co_await command(s, buf, "AUTH LOGIN");
      if (r && r->code == 334)
        r = co_await command(s, buf, base64(settings.user));
      if (r && r->code == 334)
        r = co_await command(s, buf, base64(password));
    } else {
      co_return std::unexpected(
          SmtpFailure{"the relay offers no password sign-in (PLAIN or LOGIN)", true});
    }
    if (!r)
      co_return std::unexpected(r.error());
    // 235 is the only answer taken as a successful sign-in.
    if (r->code != 235)
      co_return std::unexpected(refused("the sign-in", *r));
  }
  // Checked before MAIL FROM so that a recipient with spaces, brackets or line breaks can never
  // alter the RCPT TO command.
  if (!is_plain_address(mail.to))
    co_return std::unexpected(SmtpFailure{"the recipient's address cannot be sent", true});
  const std::string data =
      smtp_data(settings.from, mail, rfc5322_date(std::time(nullptr)),
                random_key_text(24) + settings.from.substr(settings.from.rfind('@')));
  auto r = co_await command(s, buf, "MAIL FROM:<" + settings.from + ">");
  if (!r)
    co_return std::unexpected(r.error());
  if (r->code != 250)
    co_return std::unexpected(refused("the sender", *r));
  r = co_await command(s, buf, "RCPT TO:<" + mail.to + ">");
  if (!r)
    co_return std::unexpected(r.error());
  // 251 means the server accepts the recipient and forwards it, so it counts as accepted too.
  if (r->code != 250 && r->code != 251)
    co_return std::unexpected(refused("the recipient", *r));
  r = co_await command(s, buf, "DATA");
  if (!r)
    co_return std::unexpected(r.error());
  if (r->code != 354)
    co_return std::unexpected(refused("the message", *r));
  // data already ends with the lone-dot line, so the next reply is the relay's verdict on the
  // whole message.
  beast::get_lowest_layer(s).expires_after(kStepTimeout);
  auto [ec, n] =
      co_await asio::async_write(s, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec)
    co_return std::unexpected(SmtpFailure{"the relay's connection ended: " + ec.message(), false});
  r = co_await read_reply(s, buf);
  if (!r)
    co_return std::unexpected(r.error());
  if (r->code != 250)
    co_return std::unexpected(refused("the message", *r));
  // The message is accepted; the answer to QUIT does not matter.
  co_await command(s, buf, "QUIT");
  co_return Result{};
}

}  // namespace

// Builds the message as sent after DATA: headers, a blank line, the body of text, a blank line and
// the link, then the terminating dot line.
std::string smtp_data(const std::string& from, const Mail& mail, const std::string& date,
                      const std::string& message_id) {
  // CR and LF in a header value become spaces, so no value can start a header of its own.
  auto header = [](std::string s) {
    for (char& c : s)
      if (c == '\r' || c == '\n')
        c = ' ';
    return s;
  };
  // The body's lines, without their line ends.
  const std::string body = mail.text + "\n\n" + mail.link;
  std::vector<std::string_view> lines;
  // The loop runs while pos <= size so a trailing newline still yields a final empty line; e.g.
  // text "Hi" and link "L" give body "Hi\n\nL" and lines "Hi", "", "L".
  for (std::size_t pos = 0; pos <= body.size();) {
    auto end = body.find('\n', pos);
    if (end == std::string::npos)
      end = body.size();
    std::string_view line(body.data() + pos, end - pos);
    // A CRLF in the input becomes a plain line end, since emit appends its own CRLF.
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  // Plain ASCII lines of legal length go as they are; anything else (a long link, letters
  // beyond ASCII) as quoted-printable, which every relay passes unchanged.
  const bool plain = std::all_of(lines.begin(), lines.end(), [](std::string_view l) {
    return l.size() <= kMaxTextLine && std::all_of(l.begin(), l.end(), [](char c) {
             const auto u = static_cast<unsigned char>(c);
             return u >= 0x20 && u < 0x7f;
           });
  });
  std::string out = "From: " + header(from) + "\r\nTo: " + header(mail.to) +
                    "\r\nSubject: " + header(mail.subject) + "\r\nDate: " + header(date) +
                    "\r\nMessage-ID: <" + header(message_id) +
                    ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Transfer-Encoding: " +
                    (plain ? "7bit" : "quoted-printable") + "\r\n\r\n";
  // A transmitted line that starts with a dot gets a second one, so that no line of the text
  // can end the message early.
  auto emit = [&out](std::string_view line) {
    if (line.starts_with('.'))
      out += '.';
    out.append(line);
    out += "\r\n";
  };
  for (const auto line : lines) {
    if (plain) {
      emit(line);
      continue;
    }
    std::string encoded;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto u = static_cast<unsigned char>(line[i]);
      const bool last = i + 1 == line.size();
      std::string piece;
      // Printable characters other than '=' go as they are; a space or tab goes as is except at a
      // line's end, where it becomes =20 or =09 so it is not lost; every other byte becomes =XX,
      // e.g. the UTF-8 bytes C3 A9 become "=C3=A9".
      if ((u >= 33 && u <= 126 && u != '=') || ((u == ' ' || u == '\t') && !last)) {
        piece = static_cast<char>(u);
      } else {
        piece = "=";
        encoding::append_hex_upper(piece, u);
      }
      // Soft line breaks keep every encoded line within 76 characters.
      if (encoded.size() + piece.size() > 75) {
        emit(encoded + "=");
        encoded.clear();
      }
      encoded += piece;
    }
    emit(encoded);
  }
  out += ".\r\n";
  return out;
}

// Accepts only text made of complete CRLF lines, each starting with three digits whose first is 2
// to 5, all with the same code, '-' after the code on every line but the last, and nothing after
// the last. E.g. "250-a\r\n250 b\r\n" gives code 250 and lines "a", "b".
std::optional<SmtpReply> parse_smtp_reply(std::string_view text) {
  SmtpReply r;
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    if (end == std::string_view::npos)
      return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    // A first non-digit before position 3 means one of the first three characters is not a digit.
    if (line.size() < 3 || line.find_first_not_of("0123456789") < 3 || line[0] < '2' ||
        line[0] > '5')
      return std::nullopt;
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (r.code != 0 && code != r.code)
      return std::nullopt;
    r.code = code;
    const bool last = line.size() == 3 || line[3] == ' ';
    if (!last && line[3] != '-')
      return std::nullopt;
    r.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view{});
    if (last)
      return text.empty() ? std::optional(r) : std::nullopt;
  }
  // Reached when the text ends without a last line, including empty text.
  return std::nullopt;
}

asio::awaitable<std::expected<void, SmtpFailure>> smtp_send(const SmtpSettings& settings,
                                                            const std::string& password,
                                                            const Mail& mail) {
  auto ex = co_await asio::this_coro::executor;
  auto context = tls_context(settings);
  if (!context)
    co_return std::unexpected(context.error());
  tcp::resolver resolver(ex);
  auto [rec, endpoints] =
      co_await resolver.async_resolve(settings.host, std::to_string(settings.effective_port()),
                                      asio::as_tuple(asio::use_awaitable));
  if (rec)
    co_return std::unexpected(
        SmtpFailure{"cannot find the relay " + settings.host + ": " + rec.message(), false});
  beast::tcp_stream tcp(ex);
  tcp.expires_after(kConnectTimeout);
  auto [cec, ep] = co_await tcp.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec)
    co_return std::unexpected(SmtpFailure{"cannot connect to the relay " + settings.host + ":" +
                                              std::to_string(settings.effective_port()) + ": " +
                                              cec.message(),
                                          false});
  // Without a name of its own the gateway introduces itself by its address.
  boost::system::error_code lec;
  // The error of local_endpoint is not checked; the address is written as an address literal,
  // "[IPv6:...]" for IPv6 and "[...]" for IPv4.
  const auto local = tcp.socket().local_endpoint(lec).address();
  const std::string helo =
      local.is_v6() ? "[IPv6:" + local.to_string() + "]" : "[" + local.to_string() + "]";

  std::string buf;
  // With implicit TLS the handshake comes before the server's greeting, which is then read over
  // TLS.
  if (settings.tls == SmtpTls::implicit) {
    beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp), **context);
    if (auto h = co_await handshake(tls, settings.host); !h)
      co_return std::unexpected(h.error());
    auto greeting = co_await read_reply(tls, buf);
    if (!greeting)
      co_return std::unexpected(greeting.error());
    if (greeting->code != 220)
      co_return std::unexpected(refused("the connection", *greeting));
    co_return co_await deliver(tls, buf, settings, password, mail, helo, std::nullopt, true);
  }

  auto greeting = co_await read_reply(tcp, buf);
  if (!greeting)
    co_return std::unexpected(greeting.error());
  if (greeting->code != 220)
    co_return std::unexpected(refused("the connection", *greeting));
  auto ehlo = co_await command(tcp, buf, "EHLO " + helo);
  if (!ehlo)
    co_return std::unexpected(ehlo.error());
  if (ehlo->code != 250)
    co_return std::unexpected(refused("EHLO", *ehlo));
  // none always goes plain; automatic without a user name goes plain when STARTTLS is not offered;
  // starttls mode or any user name requires it, so e.g. automatic with a user and no offer fails
  // permanently.
  const bool offered = offers(*ehlo, "STARTTLS");
  const bool required = settings.tls == SmtpTls::starttls || !settings.user.empty();
  if (settings.tls == SmtpTls::none || (!offered && !required))
    co_return co_await deliver(tcp, buf, settings, password, mail, helo, std::move(*ehlo), false);
  if (!offered)
    co_return std::unexpected(SmtpFailure{"the relay does not offer STARTTLS", true});
  auto start = co_await command(tcp, buf, "STARTTLS");
  if (!start)
    co_return std::unexpected(start.error());
  if (start->code != 220)
    co_return std::unexpected(refused("STARTTLS", *start));
  // Anything the server sent before the handshake would be read as if it came over TLS.
  if (!buf.empty())
    co_return std::unexpected(SmtpFailure{"the relay sent data before the TLS handshake", false});
  // The TCP stream moves into the TLS stream and is not used afterwards; the context behind
  // *context stays alive in this frame for as long as tls does.
  beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp), **context);
  if (auto h = co_await handshake(tls, settings.host); !h)
    co_return std::unexpected(h.error());
  co_return co_await deliver(tls, buf, settings, password, mail, helo, std::nullopt, true);
}

// wake_ is a timer on ioc_ that the worker waits on while its queue is empty.
MailRelay::MailRelay(SmtpSettings settings, std::string password)
    : settings_(std::move(settings)), password_(std::move(password)), wake_(ioc_) {}

MailRelay::~MailRelay() {
  // Stopping here joins the thread before the members it uses are destroyed.
  stop();
}

void MailRelay::start() {
  // The worker is spawned before the thread runs; its wait on wake_ keeps ioc_.run() from
  // returning while the queue is empty.
  asio::co_spawn(ioc_, worker(), asio::detached);
  thread_ = std::thread([this] { ioc_.run(); });
}

void MailRelay::stop() {
  // Not joinable means never started or already stopped, so the destructor's call after an
  // explicit stop does nothing.
  if (!thread_.joinable())
    return;
  // Posted so that waiting_ is read on the relay's own thread; stopping ioc_ abandons the queue,
  // any send in progress and any retry timers.
  asio::post(ioc_, [this] {
    if (waiting_ > 0)
      log_line("mail relay: stopping with " + std::to_string(waiting_) +
               " message(s) not handed on; they stay in the outbox");
    ioc_.stop();
  });
  thread_.join();
}

// May be called from any thread: it only posts, and the message starts with no attempts.
void MailRelay::submit(Mail mail, std::string name) {
  asio::post(ioc_, [this, p = Pending{std::move(mail), std::move(name), 0}]() mutable {
    enqueue(std::move(p));
  });
}

void MailRelay::enqueue(Pending p) {
  // A message refused here is not counted in waiting_, and it is only logged.
  if (waiting_ >= kMaxWaiting) {
    log_line("mail " + p.name + ": the relay's queue is full; the message stays in the outbox");
    return;
  }
  ++waiting_;
  queue_.push_back(std::move(p));
  // Cancelling ends the worker's endless wait so it looks at the queue again; if the worker is
  // busy sending, no wait is pending and it finds the message on its next turn.
  wake_.cancel();
}

// The message stays counted in waiting_ during the delay, so messages waiting to retry count
// toward kMaxWaiting; it rejoins the queue without that cap being checked.
asio::awaitable<void> MailRelay::retry_later(Pending p, std::chrono::seconds delay) {
  asio::steady_timer t(ioc_, delay);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  queue_.push_back(std::move(p));
  wake_.cancel();
}

asio::awaitable<void> MailRelay::worker() {
  for (;;) {
    // An error from the wait, such as cancellation by enqueue, is ignored: the loop simply checks
    // the queue again.
    if (queue_.empty()) {
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    Pending p = std::move(queue_.front());
    queue_.pop_front();
    // attempts counts this try, so the first send has attempts 1.
    ++p.attempts;
    auto sent = co_await smtp_send(settings_, password_, p.mail);
    if (sent) {
      --waiting_;
      log_line("mail " + p.name + ": handed to the relay");
      continue;
    }
    const auto& f = sent.error();
    const auto attempt = static_cast<std::size_t>(p.attempts);
    // Failures after attempts 1 to 3 wait 5, 60 and 600 seconds; a fourth failure has attempt 4 >
    // 3 and gives up, so a message gets at most four attempts.
    if (f.permanent || attempt > kRetryDelays.size()) {
      --waiting_;
      log_line("mail " + p.name + ": relay delivery failed (" + f.reason +
               "); given up, the message stays in the outbox");
      continue;
    }
    const auto delay = kRetryDelays[attempt - 1];
    log_line("mail " + p.name + ": relay delivery failed (" + f.reason + "); next attempt in " +
             std::to_string(delay.count()) + " s, the message stays in the outbox");
    // The retry runs detached, so the worker moves on to the next message during the delay.
    asio::co_spawn(ioc_, retry_later(std::move(p), delay), asio::detached);
  }
}

// Storing comes first; the relay still gets the message when storing fails, named "(not stored)".
// The result says only whether it was stored, not whether it was sent.
bool post_mail(const std::filesystem::path& outbox, MailRelay* relay, const Mail& mail) {
  const auto name = store_mail(outbox, mail);
  if (!name)
    log_line("mail: cannot store a message in the outbox " + outbox.string());
  if (relay)
    relay->submit(mail, name.value_or("(not stored)"));
  return name.has_value();
}

}  // namespace lornavi::gateway
