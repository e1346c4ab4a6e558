// Helpers for the update tests: a minisign signer on libsodium and a scripted transport for the
// updater (time comes from the runtime's manual clock).
#pragma once

#include <sodium.h>

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/updater.hpp"
#include "runtime/testing/manual_clock.hpp"
#include "updates/state.hpp"

namespace lornavi::updates::test {

// Standard padded base64 via libsodium. sodium_base64_encoded_len counts the terminating NUL, so
// the string is cut by one after encoding.
inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair made in memory.
struct SigningKey {
  // A random 8-byte key id, placed before the public key and before each signature so that a
  // verifier can match the two.
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  // Throws when libsodium cannot be initialised. The id is random, so two generated keys also
  // differ in id.
  static SigningKey generate() {
    if (sodium_init() < 0)
      throw std::runtime_error("sodium");
    SigningKey k;
    crypto_sign_keypair(k.pk.data(), k.sk.data());
    randombytes_buf(k.id.data(), k.id.size());
    return k;
  }

  // A minisign public key file: the comment line, then base64 of the algorithm tag, the key id and
  // the public key.
  std::string public_key_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
  }
  // The form the application configuration holds.
  std::string config_pubkey() const { return base64(public_key_file()); }

  // The `.minisig` file text, prehashed ("ED") or legacy ("Ed").
  std::string signature_file(
      std::string_view data, bool prehashed = true,
      std::string_view trusted = "timestamp:1800000000\tfile:installer") const {
    // When prehashed, the Ed25519 signature covers a BLAKE2b hash of the data at generichash's
    // largest length; otherwise it covers the data itself.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    if (prehashed) {
      crypto_generichash(hash.data(), hash.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk.data());
    }
    // The signature line carries the tag, the key id and the signature. The global signature signs
    // that signature followed by the trusted comment, so changing the trusted comment breaks
    // verification.
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(id.data()), id.size());
    line.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    std::string global_input(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_input.append(trusted);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    // Four lines, each ending in a newline: untrusted comment, base64 signature line, trusted
    // comment, base64 global signature.
    return "untrusted comment: signature from minisign secret key\n" + base64(line) +
           "\ntrusted comment: " + std::string(trusted) + "\n" +
           base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) +
           "\n";
  }
  // The form a release description carries.
  std::string signature(std::string_view data, bool prehashed = true) const {
    // The whole .minisig text, base64-encoded once more.
    return base64(signature_file(data, prehashed));
  }
};

// Answers the updater's requests from a table; records the addresses asked.
class ScriptedServer {
 public:
  // One scripted reply: an HTTP status and body, or a transport failure that replaces both when
  // error is set.
  struct Answer {
    unsigned status = 200;
    std::string body;
    std::optional<std::string> error;  // a transport failure instead of a response
  };

  // A later set for the same URL replaces the earlier answer.
  void set(std::string url, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[std::move(url)] = std::move(answer);
  }
  // Returns a copy taken under the lock, so callers can read it while requests keep arriving.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Called with the URL on each request, before answering.
  std::function<void(const std::string&)> on_request;

  // The returned fetch captures this, so the server must outlive every updater that uses it.
  framework::UpdaterFetch fetch() {
    return [this](std::string url, std::chrono::milliseconds, std::size_t max_body)
               -> boost::asio::awaitable<framework::Result<framework::UpdaterResponse>> {
      // A URL without an entry gets 404 with an empty body.
      Answer answer{404, "", std::nullopt};
      {
        // The request is recorded even when its answer turns out to be an error or too large.
        std::lock_guard lock(mutex_);
        requests_.push_back(url);
        if (auto it = answers_.find(url); it != answers_.end())
          answer = it->second;
      }
      // Called outside the lock, so the hook may call set or requests without deadlocking on the
      // non-recursive mutex.
      if (on_request)
        on_request(url);
      if (answer.error)
        co_return std::unexpected(*answer.error);
      // A body longer than the caller's limit fails regardless of the status.
      if (answer.body.size() > max_body)
        co_return std::unexpected(std::string("body too large"));
      co_return framework::UpdaterResponse{answer.status, std::move(answer.body)};
    };
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
};

// Runs a task to its end on a fresh io_context.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  // The task is spawned on a private io_context, which runs on this thread until it has no more
  // work. future.get then returns the result or rethrows the exception the task ended with.
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}
inline void run_task(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  future.get();
}

}  // namespace lornavi::updates::test
