// What the HTTP and websocket clients share on the way to a connected stream: reading the
// address, resolving and connecting under a deadline, and the client side of TLS (trust, server
// name, host name check). Internal to the runtime library.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lornavi::runtime {

// Where a client connects, read from an address such as "https://host:8443/a?b".
struct ConnectTarget {
  bool tls = false;
  std::string host;         // without brackets for IPv6
  std::string port;         // the scheme's default when the address names none
  std::string host_header;  // host and port as written in the address
  std::string path;         // path and query, "/" at least
};

// Reads an absolute address whose scheme is `secure_scheme` (TLS, port 443 by default) or
// `plain_scheme` (port 80). Addresses with user info or without a host are refused.
std::expected<ConnectTarget, std::string> parse_connect_target(std::string_view url,
                                                               std::string_view secure_scheme,
                                                               std::string_view plain_scheme);

// "timed out" for a timeout or a cancelled operation, else "<step>: <message>".
std::string describe_step_failure(const boost::system::error_code& ec, std::string_view step);

// Resolves the target's host and connects the stream, both within the deadline. The stream
// keeps the deadline for the operations that follow. Returns the failure's text, if any.
boost::asio::awaitable<std::optional<std::string>> connect_stream(
    boost::beast::tcp_stream& stream, const ConnectTarget& target,
    std::chrono::steady_clock::time_point deadline);

// A TLS client context that verifies the peer, with the old protocol versions switched off and
// no trust yet; the caller adds the roots.
std::shared_ptr<boost::asio::ssl::context> new_tls_client_context();

// A client context that trusts the system's certificate store (OpenSSL's default paths;
// SSL_CERT_FILE is honoured).
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> system_tls_context();

// The client's TLS handshake on a connected stream: the host name is sent for SNI (unless the
// host is an IP address) and the certificate must be valid for it.
template <class TlsStream>
boost::asio::awaitable<std::optional<std::string>> tls_client_handshake(TlsStream& tls,
                                                                        const std::string& host) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  if (ec && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
    co_return "tls: server name";
  tls.set_verify_callback(asio::ssl::host_name_verification(host));
  ec.clear();
  co_await tls.async_handshake(asio::ssl::stream_base::client,
                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return describe_step_failure(ec, "tls");
  co_return std::nullopt;
}

}  // namespace lornavi::runtime
