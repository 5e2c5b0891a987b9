// The command table: the 84 commands the page may call, each with how it runs and the arguments
// its handler reads, in the order it reads them. The table is fixed at build time.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "commands/command.h"

namespace velmoxia {

enum class Mode { Inline, Task };

struct CommandSpec {
    std::string_view name;
    Mode mode;
    std::vector<ArgSpec> args;
    InlineHandler inline_handler = nullptr;  // Mode::Inline
    TaskHandler task_handler = nullptr;      // Mode::Task; null while its subsystem is not built
};

[[nodiscard]] std::span<const CommandSpec> command_table();

// The transport's own commands, which the page's bridge code sends beside the 84 (the terminal's
// output acknowledgement, "ssh_ack_output"); dispatched like the others.
[[nodiscard]] std::span<const CommandSpec> transport_commands();

// Exact, case-sensitive match in both tables; nullptr for any other name.
[[nodiscard]] const CommandSpec* find_command(std::string_view name);

}  // namespace velmoxia
