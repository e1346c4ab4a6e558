// Reading the JSON arguments of the application's commands, in the order of their table. The call
// context arguments (window, application, states) come first in every command and are not read
// here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "alerts/alert_state.hpp"
#include "framework/invoke.hpp"
#include "framework/types.hpp"
#include "shell/shell.hpp"

namespace lornavi::shell {

struct CommandArguments {
  std::string language;                         // test_alert
  std::string title;                            // alert_diagnostic_ack
  bool edited = false;                          // native_update_status, native_update_install
  bool busy = false;                            // native_update_status, native_update_install
  bool automatic = false;                       // native_update_install
  bool postpone = false;                        // native_update_config
  std::optional<std::uint32_t> idle_minutes;    // native_update_config
  std::optional<alerts::AlertSession> session;  // set_alert_session
};

// The command's JSON arguments; the first that fails gives the error text
// ("invalid args `key` for command `name`: reason").
framework::Result<CommandArguments> read_arguments(Command command, const framework::Invoke& call);

}  // namespace lornavi::shell
