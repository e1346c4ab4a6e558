// The application's own commands, registered by the module that implements each one: its name,
// the reader of its JSON arguments and the runner that obtains every argument, calls the handler
// and answers the page. The shell's dispatcher builds its lookup from the modules' tables.
#pragma once

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "framework/app.hpp"
#include "framework/invoke.hpp"
#include "framework/types.hpp"

namespace lornavi::framework {

struct Command {
  // The name as the pages send it; matched exactly, byte for byte.
  std::string_view name;
  // Reads the call's JSON arguments alone, in the command's order, and fails with the argument
  // error text of the first one that does not read. Runs nothing; `run` reads the same way.
  Result<> (*read_arguments)(const Invoke& call);
  // Obtains the arguments in the command's order (the call-context ones first, then the JSON
  // ones), calls the handler and answers the call, or starts the task that will.
  void (*run)(const AppHandle& app, Invoke& call);
};

// A module's commands.
using CommandTable = std::span<const Command>;

// `Reader` (a function from the call to `Result<Arguments>`) as a `Command::read_arguments`.
template <auto Reader>
Result<> read_only(const Invoke& call) {
  if (auto read = Reader(call); !read)
    return fail(read.error());
  return {};
}

// The arguments obtained together, or the error of the first one that failed in the order given:
// a runner reads its window, its states and its JSON arguments in one step.
template <class... T>
Result<std::tuple<T...>> all_of(Result<T>&&... results) {
  const Error* first = nullptr;
  ((first != nullptr || results.has_value() ? void() : void(first = &results.error())), ...);
  if (first != nullptr)
    return fail(*first);
  return std::tuple<T...>(std::move(*results)...);
}

// The same, built into one `T` from the arguments in order.
template <class T, class... A>
Result<T> all_of_as(Result<A>&&... results) {
  auto all = all_of(std::move(results)...);
  if (!all)
    return fail(std::move(all.error()));
  return std::make_from_tuple<T>(std::move(*all));
}

// For commands that take no JSON argument.
inline Result<> no_json_arguments(const Invoke&) {
  return {};
}

// A registered state of the call's application, or the framework's text naming the argument and
// the command.
template <class T>
Result<T*> state_argument(const AppHandle& app, std::string_view field, std::string_view command) {
  if (T* state = app.try_state<T>())
    return state;
  return fail("state `" + std::string(field) + "` of command `" + std::string(command) +
              "` is not managed");
}

// The reply texts of a command: JSON `null`, a JSON literal, or a written reply object. A writer
// that fails gives its message as the error.
inline constexpr std::string_view kNullReply = "null";
inline std::string bool_reply(bool value) {
  return value ? "true" : "false";
}
inline Result<std::string> json_reply(const json::value& value) {
  try {
    return json::serialize(value);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Answers the call: a reply text resolves it, an error text rejects it.
inline void answer(Invoke& call, const Result<std::string>& reply) {
  if (reply) {
    call.responder->resolve(*reply);
  } else {
    call.responder->reject_text(reply.error());
  }
}

}  // namespace lornavi::framework
