// lornavi-backend: the gateway in front of the project's PostgreSQL database.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "backend/gateway/realtime.hpp"
#include "backend/gateway/server.hpp"
#include "backend/gateway/smtp.hpp"

// Settings and secrets failures exit with status 2 before any database, thread or socket is
// opened, and the publishable-key mode prints the key and exits 0 at the same early point.
int main(int argc, char** argv) {
  using namespace lornavi::gateway;
  namespace asio = boost::asio;
  auto settings = parse_settings(argc, argv);
  if (!settings) {
    std::cerr << "lornavi-backend: " << settings.error() << '\n';
    return 2;
  }
  auto secrets = load_secrets(*settings);
  if (!secrets) {
    std::cerr << "lornavi-backend: " << secrets.error() << '\n';
    return 2;
  }
  if (settings->print_publishable_key) {
    std::cout << secrets->publishable_key << '\n';
    return 0;
  }

  Database db(settings->db_conninfo, settings->pool_size, settings->statement_timeout_ms,
              settings->threads);
  // The replica exists only when a read conninfo is given; otherwise the context gets a null
  // pointer, and the same holds for the relay when SMTP is not enabled.
  std::optional<ReadReplica> replica;
  if (!settings->read_db_conninfo.empty())
    replica.emplace(settings->read_db_conninfo, settings->pool_size, settings->statement_timeout_ms,
                    settings->threads);
  // The hub listens on the primary database's conninfo, not on the replica's.
  RealtimeHub hub(settings->db_conninfo);
  std::optional<MailRelay> relay;
  if (settings->smtp.enabled())
    relay.emplace(settings->smtp, secrets->smtp_password);
  // The context holds plain pointers to these locals of main, which stay alive until main returns,
  // after every loop has stopped.
  Context ctx{*settings, std::move(*secrets),      &db, replica ? &*replica : nullptr,
              &hub,      relay ? &*relay : nullptr};
  // The SMTP password is cleared from the context once the relay has been constructed with it, so
  // handlers reading ctx.secrets find it empty.
  ctx.secrets.smtp_password.clear();

  // One event loop per network thread; the first also accepts and watches for signals.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // The work guards keep each run() from returning while its loop is idle; only the stop() in the
  // signal handler ends the loops.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  std::vector<asio::any_io_executor> workers;
  for (int i = 0; i < settings->threads; ++i) {
    // A concurrency hint of 1 matches each loop being run by exactly one thread.
    loops.push_back(std::make_unique<asio::io_context>(1));
    keep_running.push_back(asio::make_work_guard(*loops.back()));
    workers.emplace_back(loops.back()->get_executor());
  }
  // Loop 0 holds the acceptor, the signal set and the serve coroutine, and is run by the main
  // thread below.
  asio::io_context& ioc = *loops.front();
  asio::ip::tcp::acceptor acceptor(ioc);
  // A bad address or a failed open, bind or listen exits with status 1.
  try {
    const asio::ip::tcp::endpoint ep(asio::ip::make_address(settings->host), settings->port);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const std::exception& e) {
    std::cerr << "lornavi-backend: cannot listen on " << settings->host << ':' << settings->port
              << ": " << e.what() << '\n';
    return 1;
  }
  hub.start();
  // Joins are confirmed only while changes are listened for: give the listener a moment before
  // the first client comes (a database that is down does not hold up the start).
  for (int i = 0; i < 300 && !hub.listening(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (relay) {
    relay->start();
    std::cerr << "lornavi-backend: mail goes to the outbox and to the relay " << settings->smtp.host
              << ':' << settings->smtp.effective_port() << '\n';
  }
  if (replica)
    std::cerr << "lornavi-backend: the board, alert and inbox reads go to the read replica\n";
  if (settings->google_enabled)
    std::cerr << "lornavi-backend: Google sign-in is stood in for by the local sign-in page "
                 "(/auth/v1/authorize/local)\n";
  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  // Closing the acceptor and stopping every loop makes each run() return, so the joins and the hub
  // and relay shutdown below can proceed.
  signals.async_wait([&](const boost::system::error_code&, int) {
    boost::system::error_code ec;
    acceptor.close(ec);
    for (auto& loop : loops)
      loop->stop();
  });
  asio::co_spawn(ioc, serve(ctx, std::move(acceptor), workers), asio::detached);
  std::cerr << "lornavi-backend: listening on http://" << settings->host << ':' << settings->port
            << '\n';

  std::vector<std::thread> threads;
  // Threads start at index 1 because loop 0 is run by the main thread.
  for (int i = 1; i < settings->threads; ++i)
    threads.emplace_back([&loops, i] { loops[static_cast<std::size_t>(i)]->run(); });
  ioc.run();
  for (auto& t : threads)
    t.join();
  // The hub and the relay are stopped only after all loops have returned and all threads are
  // joined.
  hub.stop();
  if (relay)
    relay->stop();
  return 0;
}
