#include "framework/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace lornavi::framework {

namespace {

constexpr std::size_t kMaxNameBytes = 200;
// An extension longer than this is treated as part of the name when a name is shortened.
constexpr std::size_t kMaxExtensionBytes = 16;
// Enough for any folder a person keeps; past it something is wrong with the folder.
constexpr unsigned kMaxNumber = 9999;

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `text` cut to at most `bytes` bytes without splitting a UTF-8 character.
std::string_view cut(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes)
    return text;
  std::size_t end = bytes;
  while (end > 0 && is_continuation_byte(text[end]))
    --end;
  return text.substr(0, end);
}

// The position of the extension's dot; npos for a name without one.
std::size_t extension_dot(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const auto separator = suggested.find_last_of("/\\");
  if (separator != std::string_view::npos)
    suggested.remove_prefix(separator + 1);
  std::string name;
  name.reserve(suggested.size());
  for (const char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F)
      name += c;
  }
  const auto first = name.find_first_not_of(". ");
  if (first == std::string::npos)
    return std::string(kFallbackDownloadName);
  name.erase(0, first);
  name.erase(name.find_last_not_of(' ') + 1);

  if (name.size() > kMaxNameBytes) {
    const std::string_view whole(name);
    const auto dot = extension_dot(whole);
    const std::string_view extension =
        dot != std::string_view::npos && whole.size() - dot <= kMaxExtensionBytes
            ? whole.substr(dot)
            : std::string_view();
    const std::string_view stem = whole.substr(0, whole.size() - extension.size());
    name = std::string(cut(stem, kMaxNameBytes - extension.size())) + std::string(extension);
  }
  return name;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  if (n == 0)
    return std::string(name);
  const auto dot = extension_dot(name);
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view suggested) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made)
    return fail("cannot create the download folder " + folder.string() + ": " + made.message());
  const std::string name = safe_download_name(suggested);
  for (unsigned n = 0; n <= kMaxNumber; ++n) {
    std::filesystem::path path = folder / numbered_download_name(name, n);
    // Exclusive creation is the check: there is no moment at which another file of this name
    // could be replaced.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST)
      return fail("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  return fail("no free name for " + name + " in " + folder.string());
}

}  // namespace lornavi::framework
