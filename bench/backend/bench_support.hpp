// What the backend benchmarks share: their "--name value" flags, and opening a TCP connection
// to the gateway.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

namespace lornavi::bench {

class BenchArgs {
 public:
  BenchArgs(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2)
      values_[argv[i]] = argv[i + 1];
  }

  std::string text(const std::string& name, const std::string& fallback = {}) const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
  }
  int number(const std::string& name, int fallback) const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : std::atoi(it->second.c_str());
  }
  double real(const std::string& name, double fallback) const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : std::atof(it->second.c_str());
  }
  // False, with the usage printed, when one of the flags is missing or empty.
  bool require(std::initializer_list<const char*> names, std::string_view usage) const {
    for (const char* n : names) {
      if (text(n).empty()) {
        std::cerr << "usage: " << usage << '\n';
        return false;
      }
    }
    return true;
  }

 private:
  std::map<std::string, std::string> values_;
};

// Resolves and connects, with Nagle's delay off (the benchmarks time small messages).
inline boost::asio::awaitable<boost::system::error_code> connect_to(
    boost::beast::tcp_stream& stream, const std::string& host, const std::string& port) {
  namespace asio = boost::asio;
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [rec, results] =
      co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
  if (rec)
    co_return rec;
  auto [cec, ep] = co_await stream.async_connect(results, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec)
    co_return cec;
  boost::system::error_code ec;
  stream.socket().set_option(asio::ip::tcp::no_delay(true), ec);
  co_return ec;
}

}  // namespace lornavi::bench
