/*
 * Answers a fixed set of queries from the identity in the context.
 */
#include "host/default_commands.hpp"

#include <array>

namespace koriv::host {

namespace {
// The default permission group is filled from this list; a name added here also needs its branch
// in answer_default_command().
constexpr std::array<std::string_view, 3> names = {"app_name", "app_version", "app_identifier"};
}

std::span<const std::string_view> default_command_names()
{
    return names;
}

std::optional<nlohmann::json> answer_default_command(std::string_view name, const Context& context)
{
    if (name == "app_name")
        return context.identity.product_name;
    if (name == "app_version")
        return context.identity.version;
    if (name == "app_identifier")
        return context.identity.identifier;
    return std::nullopt;
}

} // namespace koriv::host
