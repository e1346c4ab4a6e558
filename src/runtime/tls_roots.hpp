// The public web root certificates built into the executable (PEM), packed at build time from
// the system's certificate bundle. The realtime websocket trusts these and nothing else.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string_view>

namespace lornavi::runtime {

std::string_view builtin_root_certificates();

// A TLS client context that verifies servers against the built-in roots.
std::shared_ptr<boost::asio::ssl::context> builtin_roots_tls_context();

}  // namespace lornavi::runtime
