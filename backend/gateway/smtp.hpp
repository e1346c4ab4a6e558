// The mail relay: messages written to the outbox are also handed to an SMTP server when one is
// configured. Delivery runs on a thread of its own, so a slow or unreachable relay never holds up
// a request; a failed delivery is logged and retried a few times, and the message stays in the
// outbox whatever happens.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backend/gateway/outbox.hpp"
#include "backend/gateway/settings.hpp"

namespace lornavi::gateway {

// The message as sent in DATA: headers, body with CRLF line ends and leading dots doubled, and
// the terminating line. `date` is an RFC 5322 date, `message_id` without brackets.
std::string smtp_data(const std::string& from, const Mail& mail, const std::string& date,
                      const std::string& message_id);

// One reply of the server: its code and its lines' texts (without the code).
struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;
};

// Parses a complete reply ("250-a\r\n250 b\r\n"); nullopt when the text is not one reply yet
// or malformed (mixed codes, bad separators).
std::optional<SmtpReply> parse_smtp_reply(std::string_view text);

// Why a delivery failed, and whether trying again later could help.
struct SmtpFailure {
  std::string reason;  // never contains the password
  bool permanent = false;
};

// One delivery attempt of one message (connects, signs in when configured, sends, quits).
boost::asio::awaitable<std::expected<void, SmtpFailure>> smtp_send(const SmtpSettings& settings,
                                                                   const std::string& password,
                                                                   const Mail& mail);

class MailRelay {
 public:
  MailRelay(SmtpSettings settings, std::string password);
  ~MailRelay();
  MailRelay(const MailRelay&) = delete;
  MailRelay& operator=(const MailRelay&) = delete;

  void start();
  void stop();
  // Queues a message stored in the outbox as `name`; returns at once.
  void submit(Mail mail, std::string name);

 private:
  struct Pending {
    Mail mail;
    std::string name;
    int attempts = 0;
  };
  boost::asio::awaitable<void> worker();
  boost::asio::awaitable<void> retry_later(Pending p, std::chrono::seconds delay);
  void enqueue(Pending p);

  SmtpSettings settings_;
  std::string password_;
  boost::asio::io_context ioc_;
  boost::asio::steady_timer wake_;
  std::deque<Pending> queue_;  // touched on the relay thread only
  std::size_t waiting_ = 0;    // messages queued or waiting for a retry
  std::thread thread_;
};

// Writes the message to the outbox and, when a relay is set, hands it on. False when the
// message could not be stored.
bool post_mail(const std::filesystem::path& outbox, MailRelay* relay, const Mail& mail);

}  // namespace lornavi::gateway
