// Commands the host answers itself, before the program's command handler.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/context.hpp"

namespace koriv::host {

std::span<const std::string_view> default_command_names();

// The answer to one of the default commands, or nothing for any other name.
std::optional<nlohmann::json> answer_default_command(std::string_view name, const Context& context);

} // namespace koriv::host
