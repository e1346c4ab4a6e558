// One call from a page: a command name, its argument body, the calling window and a responder
// that answers the page exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "framework/types.hpp"
#include "framework/window.hpp"

namespace lornavi::framework {

class AppHandle;

// The argument body a page sent: a JSON object, or raw bytes.
using InvokeBody = std::variant<json::object, std::vector<std::uint8_t>>;

// Delivers the answer to the page. Resolving takes a JSON text (the page receives the parsed
// value); rejecting takes a JSON value (the page's promise rejects with it). Only the first
// answer counts; later ones are dropped.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string json_text)>;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // A call dropped without an answer is rejected, so that the page never waits for ever.
  ~Responder() {
    if (!answered_.load())
      answer(false, "\"the command ended without an answer\"");
  }

  void resolve(std::string json_text) { answer(true, std::move(json_text)); }
  void reject(const json::value& error) { answer(false, json::serialize(error)); }
  void reject_text(std::string_view text) { reject(json::value(json::string(text))); }
  bool answered() const { return answered_.load(); }

 private:
  void answer(bool ok, std::string text) {
    if (!answered_.exchange(true))
      sink_(ok, std::move(text));
  }
  Sink sink_;
  std::atomic<bool> answered_{false};
};

struct Invoke {
  std::string command;
  InvokeBody body;
  // The window whose page made the call; empty when the calling web view is not the single web
  // view of a window.
  WindowPtr window;
  std::shared_ptr<Responder> responder;
};

// The application's own command handler: answers (or arranges to answer) the call and returns
// true, or returns false without answering when the name is not one of its commands.
using InvokeHandler = std::function<bool(const AppHandle& app, Invoke& call)>;

}  // namespace lornavi::framework
