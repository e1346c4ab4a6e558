// Update benchmark.
//
// 1. Verifying the minisign signature of an installer (default 100 MB) against the floor of
//    hashing the same bytes with BLAKE2b-512 (goal: at most 1.2 times the floor).
// 2. Peak memory of a check that downloads and stages the installer from a local server, and of
//    handing it to the installation, each against the installer's size (goals: 1.1 and 2.1).
//    Measured in a fresh child process so that the server's copy does not count.
//
//   lornavi_updates_bench [--mb N] [--rounds N]
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/updater.hpp"
#include "updates/engine.hpp"
#include "updates/test_support.hpp"

// Passed to posix_spawn so the measuring child inherits this process's environment.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace lornavi;
using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in kB.
long status_kb(const char* field) {
  // Returns the number after the field's name and colon, or -1 when no line starts with that name.
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0)
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Starts a new peak (VmHWM) from the current resident size.
void reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

double seconds_of(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes index size/2 of the sorted copy: for 5 rounds the third value, for 4 the upper of the two
// middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- child: download, stage, install ----------------------------------------------------------

int child(const std::string& description_url, const std::string& pubkey) {
  // mkdtemp fills in the X's in place. TMPDIR then points at the new folder for the rest of this
  // process, and the folder is removed after the installation.
  char pattern[] = "/tmp/lornavi-updates-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return 1;
  setenv("TMPDIR", pattern, 1);

  runtime::Locked<updates::State> state;
  // Builds a fresh updater each time it is called, both for the check and for the installation.
  // Its launcher deletes the file it is handed and reports success, so installing runs nothing.
  auto factory = [&] {
    return framework::UpdaterBuilder(
               framework::UpdaterConfig{{description_url, description_url}, pubkey, "passive"},
               "0.9.6")
        .timeout(updates::kUpdaterRequestTimeout)
        .allow_plain_http(true)  // a loopback server; the signature is still verified
        .launcher([](const std::string& path, const std::vector<std::string>&) {
          std::filesystem::remove(path);
          return framework::Result<>{};
        })
        .build();
  };
  // Warm up everything that allocates once (TLS tables, the runtime) before the baseline.
  if (sodium_init() < 0)
    return 1;
  // Both peaks are measured against this resident size, which is taken after the one-time set-up.
  const long baseline = status_kb("VmRSS");
  reset_peak();
  updates::test::run_task(updates::check_and_stage(state, factory));
  const long stage_peak = status_kb("VmHWM");
  std::size_t staged = 0;
  {
    auto s = state.lock();
    // Anything other than a ready phase with a staged update fails the child, and the parent then
    // reports that the measuring process failed.
    if (s->phase != updates::Phase::ready || !s->staged) {
      std::cerr << "child: nothing staged (phase " << updates::phase_word(s->phase) << ")\n";
      return 1;
    }
    staged = s->staged->installer.size();
  }
  // Printed but not used by the parent, which measures both peaks from the first baseline.
  const long before_install = status_kb("VmRSS");
  reset_peak();
  // The last argument installs through a new updater from the same factory, returning the build
  // error if that updater cannot be built.
  auto installed = updates::install_staged_update(
      state, false, false, false, [] { return std::optional<std::uint64_t>(); },
      [&](const framework::UpdateDescription& d, const framework::Bytes& b) {
        auto updater = factory();
        if (!updater)
          return framework::Result<>(std::unexpected(updater.error()));
        return updater->install(d, b);
      });
  const long install_peak = status_kb("VmHWM");
  // Removed before the result is checked, so a failed installation also leaves no folder behind.
  std::filesystem::remove_all(pattern);
  if (!installed) {
    std::cerr << "child: installation failed: " << installed.error() << "\n";
    return 1;
  }
  // One line of five numbers for the parent: four sizes in kB, then the staged installer's length
  // in bytes.
  std::cout << baseline << " " << stage_peak << " " << before_install << " " << install_peak << " "
            << staged << "\n";
  return 0;
}

// ---- parent: server and figures ---------------------------------------------------------------

void serve(tcp::acceptor& acceptor, const std::string& description, const std::string& installer) {
  // Answers one request per connection and then closes it. An accept error ends the thread, while
  // a request that cannot be read is dropped and the next connection is taken.
  for (;;) {
    beast::error_code ec;
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket, ec);
    if (ec)
      return;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request, ec);
    if (ec)
      continue;
    http::response<http::buffer_body> response{http::status::ok, 11};
    // The target "/installer" gets the installer, and any other target, "/latest.json" included,
    // gets the description.
    const std::string& body = request.target() == "/installer" ? installer : description;
    // The body points at the string rather than copying it, so the parent holds the installer only
    // once.
    response.body().data = const_cast<char*>(body.data());
    response.body().size = body.size();
    response.body().more = false;
    response.content_length(body.size());
    response.keep_alive(false);
    http::write(socket, response, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
}

void print(const char* figure, double value, const char* unit, double ratio, double goal,
           const char* baseline) {
  std::printf("%-44s %10.3f %-3s ratio %.3f against %s (goal <= %.1f) %s\n", figure, value, unit,
              ratio, baseline, goal, ratio <= goal ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "child")
    return child(argv[2], argv[3]);

  std::size_t megabytes = 100;
  int rounds = 5;
  // Reads options in pairs: an unknown option is skipped together with its value, and a lone last
  // argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--mb")
      megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    if (opt == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (sodium_init() < 0)
    return 1;
  // Sizes use decimal megabytes: 100 gives 100,000,000 random bytes, which is printed later as
  // 95.367 MB because the figures divide by 1024 twice.
  std::string installer(megabytes * 1000 * 1000, '\0');
  randombytes_buf(installer.data(), installer.size());
  const auto key = updates::test::SigningKey::generate();
  const std::string signature = key.signature(installer);
  auto pub = framework::parse_minisign_public_key(key.config_pubkey());
  if (!pub)
    return 1;

  std::printf("updates benchmark: installer of %zu MB, %d rounds\n", megabytes, rounds);

  // 1. Verification against the hash floor.
  std::vector<double> hash_times;
  std::vector<double> verify_times;
  // Each round times both operations on the same bytes, and each figure is the median of its
  // rounds.
  for (int r = 0; r < rounds; ++r) {
    hash_times.push_back(seconds_of([&] {
      unsigned char out[crypto_generichash_BYTES_MAX];
      crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(installer.data()),
                         installer.size(), nullptr, 0);
    }));
    verify_times.push_back(seconds_of([&] {
      if (!framework::verify_minisign(*pub, signature, installer))
        std::abort();
    }));
  }
  const double floor = median(hash_times);
  const double verify = median(verify_times);
  std::printf("%-44s %10.3f s\n", "BLAKE2b-512 over the installer (floor)", floor);
  print("minisign verification of the installer", verify, "s", verify / floor, 1.2, "the floor");

  // 2. Memory of a check with download and staging, and of the installation.
  asio::io_context io;
  // Port 0 lets the system pick a free loopback port, which is read back for the URLs.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string description = R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":")" +
                                  base + R"(/installer","signature":")" + signature + R"("}}})";
  std::thread server([&] { serve(acceptor, description, installer); });
  // Detached, so it keeps serving for as long as the process runs.
  server.detach();

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0)
    return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the pipe's write end, and the child does not keep the read
  // end.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string mode = "child";
  std::string url = base + "/latest.json";
  std::string key_text = key.config_pubkey();
  char* child_argv[] = {self.data(), mode.data(), url.data(), key_text.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, child_argv, environ) != 0)
    return 1;
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets read see end of file once the child exits. All output is
  // read before waiting for the child.
  close(pipe_fds[1]);
  std::string output;
  char chunk[256];
  for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
    output.append(chunk, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the measuring process failed\n");
    return 1;
  }
  long baseline = 0, stage_peak = 0, before_install = 0, install_peak = 0;
  std::size_t staged = 0;
  std::istringstream(output) >> baseline >> stage_peak >> before_install >> install_peak >> staged;
  // The installer size in kB, matching the status fields: 100,000,000 bytes give 97,656.25 kB, so
  // a rise of 107,422 kB is a ratio of 1.1.
  const double size_kb = static_cast<double>(installer.size()) / 1024.0;
  const double stage_mb = static_cast<double>(stage_peak - baseline) / 1024.0;
  const double install_mb = static_cast<double>(install_peak - baseline) / 1024.0;
  std::printf("%-44s %10.3f MB\n", "installer size", size_kb / 1024.0);
  print("peak memory of download and staging", stage_mb, "MB",
        static_cast<double>(stage_peak - baseline) / size_kb, 1.1, "the installer size");
  print("peak memory during installation", install_mb, "MB",
        static_cast<double>(install_peak - baseline) / size_kb, 2.1, "the installer size");
  // Figures over their goal only print OVER. This exit status reports only whether the staged
  // installer had the served length.
  return staged == installer.size() ? 0 : 1;
}
