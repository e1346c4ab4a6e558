/*
 * Writes one e-mail as a file in the outbox folder. The text goes to a .tmp file first, and only
 * once that stream is closed is it renamed to .eml, so a complete message appears under its final
 * name. The name is the current time in microseconds plus random text; a failed open, write or
 * rename yields nullopt.
 */
#include "backend/gateway/outbox.hpp"

#include <chrono>
#include <fstream>

#include "backend/gateway/settings.hpp"

namespace lornavi::gateway {

std::optional<std::string> store_mail(const std::filesystem::path& outbox, const Mail& mail) {
  std::error_code ec;
  // A failure here is not reported on its own; it shows up as the open below failing.
  std::filesystem::create_directories(outbox, ec);
  const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::string name = std::to_string(ms) + "-" + random_key_text(8);
  const auto tmp = outbox / (name + ".tmp");
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out)
      return std::nullopt;
    // Header values come from validated addresses and fixed subjects; strip line breaks anyway.
    auto clean = [](std::string s) {
      for (char& c : s)
        if (c == '\r' || c == '\n')
          c = ' ';
      return s;
    };
    out << "To: " << clean(mail.to) << "\r\n"
        << "Subject: " << clean(mail.subject) << "\r\n"
        << "X-Lornavi-Link: " << clean(mail.link) << "\r\n"
        << "Content-Type: text/plain; charset=utf-8\r\n\r\n"
        << mail.text << "\r\n\r\n"
        << mail.link << "\r\n";
    if (!out)
      return std::nullopt;
  }
  std::filesystem::rename(tmp, outbox / (name + ".eml"), ec);
  if (ec)
    return std::nullopt;
  return name + ".eml";
}

}  // namespace lornavi::gateway
