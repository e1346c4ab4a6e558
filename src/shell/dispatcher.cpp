// The application's command handler: one lookup built from the command tables of the modules
// that implement the commands. A module adds a command by adding an entry to its own table.
#include <algorithm>
#include <array>
#include <vector>

#include "alert_diagnostics/commands.hpp"
#include "alerts/commands.hpp"
#include "shell/shell.hpp"
#include "updates/commands.hpp"

namespace lornavi::shell {

namespace {

// Ordered by the name's length, then its bytes: a name of a length no command has is refused
// without comparing any byte.
bool name_before(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return a.size() < b.size();
  return a < b;
}

class CommandLookup {
 public:
  explicit CommandLookup(std::initializer_list<framework::CommandTable> tables) {
    for (const auto& table : tables) {
      for (const auto& command : table)
        commands_.push_back(&command);
    }
    std::ranges::sort(commands_, name_before, &framework::Command::name);
    const auto twice = std::ranges::adjacent_find(
        commands_, [](const auto* a, const auto* b) { return a->name == b->name; });
    if (twice != commands_.end())
      framework::fatal("the command `" + std::string((*twice)->name) + "` is registered twice");
  }

  std::span<const framework::Command* const> all() const { return commands_; }

  const framework::Command* find(std::string_view name) const {
    const auto it =
        std::ranges::lower_bound(commands_, name, name_before, &framework::Command::name);
    return it != commands_.end() && (*it)->name == name ? *it : nullptr;
  }

 private:
  std::vector<const framework::Command*> commands_;
};

const CommandLookup& lookup() {
  static const CommandLookup kLookup{alerts::command_table(), alert_diagnostics::command_table(),
                                     updates::command_table()};
  return kLookup;
}

}  // namespace

std::span<const framework::Command* const> application_commands() {
  return lookup().all();
}

const framework::Command* find_command(std::string_view name) {
  return lookup().find(name);
}

bool dispatch_command(const framework::AppHandle& app, framework::Invoke& call) {
  const auto* command = find_command(call.command);
  if (command == nullptr)
    return false;
  command->run(app, call);
  return true;
}

}  // namespace lornavi::shell
