// Outgoing e-mail: every message is written to the outbox folder of the data folder, one file
// per message, so that a local installation and the tests can follow the links.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lornavi::gateway {

struct Mail {
  std::string to;
  std::string subject;
  std::string link;
  std::string text;
};

// Stores the message as a new file of the outbox; returns the file's name, or nullopt when it
// could not be stored.
std::optional<std::string> store_mail(const std::filesystem::path& outbox, const Mail& mail);

}  // namespace lornavi::gateway
