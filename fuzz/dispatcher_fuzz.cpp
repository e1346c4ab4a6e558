// Fuzzes what a page controls on its way to a command: the bridge message text (parsing, routing,
// permission check) and the reading of every command's arguments, including an alert session.
// The first byte picks the command and whether the rest is a JSON argument text or a byte body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/command.hpp"
#include "framework/testing/test_platform.hpp"
#include "shell/shell.hpp"

namespace {

namespace framework = lornavi::framework;
namespace json = boost::json;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// An application whose handler reads the arguments of the application's commands and answers
// with a summary; no command handler runs.
framework::testing::TestApp& app() {
  static framework::testing::TestApp instance = [] {
    auto made = framework::testing::make_app(
        framework::testing::minimal_context(), [](framework::Builder& b) {
          b.deep_link().opener();
          b.invoke_handler([](const framework::AppHandle&, framework::Invoke& call) {
            const auto* command = lornavi::shell::find_command(call.command);
            if (command == nullptr)
              return false;
            auto read = command->read_arguments(call);
            if (read) {
              call.responder->resolve("null");
            } else {
              call.responder->reject_text(read.error());
            }
            return true;
          });
        });
    if (!made)
      fail("app", made.error());
    made->start();
    framework::WindowConfig popup;
    popup.label = "notification";
    if (auto w = made->app.create_window(popup); !w)
      fail("window", w.error());
    return std::move(*made);
  }();
  return instance;
}

void check_arguments(const framework::Command& command, const framework::Invoke& call) {
  auto read = command.read_arguments(call);
  if (read)
    return;
  const std::string& error = read.error();
  const std::string expected_tail = "` for command `" + call.command + "`: ";
  if (!error.starts_with("invalid args `") || error.find(expected_tail) == std::string::npos) {
    fail("argument error without the argument error form", error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const auto commands = lornavi::shell::application_commands();
  const auto& command = *commands[data[0] % commands.size()];
  const bool bytes = (data[0] & 0x80) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  // Name matching: only the exact names match.
  if (const auto* matched = lornavi::shell::find_command(rest)) {
    if (matched->name != rest)
      fail("wrong match", rest);
  }

  // Argument reading, straight.
  framework::Invoke call;
  call.command = std::string(command.name);
  if (bytes) {
    call.body = std::vector<std::uint8_t>(data + 1, data + size);
    check_arguments(command, call);
  } else {
    boost::system::error_code ec;
    json::value parsed = json::parse(rest, ec);
    if (!ec && parsed.is_object()) {
      call.body = parsed.as_object();
      check_arguments(command, call);
    }
  }

  // The same text as a page's bridge message from either window.
  auto& test_app = app();
  const std::string_view label = (data[0] & 0x40) != 0 ? "notification" : "main";
  auto window = test_app.platform->window(label);
  test_app.platform->page_message(label, std::string(rest));
  test_app.platform->drain();
  window->clear_records();
  return 0;
}
