#include "runtime/tls_roots.hpp"

#include <mutex>

#include "runtime/client_connect.hpp"

#ifndef LORNAVI_TLS_ROOTS_FILE
#error "LORNAVI_TLS_ROOTS_FILE must name the packed certificate bundle"
#endif

// The bundle is included byte for byte into read-only data, followed by a zero byte.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global lornavi_tls_roots_begin\n"
    "lornavi_tls_roots_begin:\n"
    ".incbin \"" LORNAVI_TLS_ROOTS_FILE
    "\"\n"
    ".global lornavi_tls_roots_end\n"
    "lornavi_tls_roots_end:\n"
    ".byte 0\n"
    ".previous\n");

// Linker symbols, named like the rest of the program's own symbols.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" const char lornavi_tls_roots_begin[];
extern "C" const char lornavi_tls_roots_end[];
// NOLINTEND(readability-identifier-naming)

namespace lornavi::runtime {

std::string_view builtin_root_certificates() {
  return std::string_view(
      lornavi_tls_roots_begin,
      static_cast<std::size_t>(lornavi_tls_roots_end - lornavi_tls_roots_begin));
}

std::shared_ptr<boost::asio::ssl::context> builtin_roots_tls_context() {
  static std::once_flag once;
  static std::shared_ptr<boost::asio::ssl::context> shared;
  std::call_once(once, [] {
    auto context = new_tls_client_context();
    auto roots = builtin_root_certificates();
    boost::system::error_code ec;
    context->add_certificate_authority(boost::asio::buffer(roots.data(), roots.size()), ec);
    shared = std::move(context);
  });
  return shared;
}

}  // namespace lornavi::runtime
