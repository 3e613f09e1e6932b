// Reads the embedded configuration and resolves the capability into the
// access list that every command call is checked against.
#include <charconv>

#include <nlohmann/json.hpp>

#include "host/context.hpp"
#include "host/default_commands.hpp"
#include "host/host.hpp"

namespace koriv::host {
namespace {

using nlohmann::json;

[[noreturn]] void bad_config(std::string_view what)
{
    fatal("invalid configuration: " + std::string(what));
}

json parse_json(std::string_view text, std::string_view name)
{
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        bad_config(std::string(name) + " is not valid JSON");
    return value;
}

std::string text_at(const json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        bad_config(std::string("missing text \"") + key + "\"");
    return it->get<std::string>();
}

bool number_part(std::string_view text, std::uint64_t& out)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// MAJOR.MINOR.PATCH, then optionally -PRE and +BUILD.
SemVer parse_semver(std::string_view text)
{
    SemVer version;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = text.substr(plus + 1);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = text.substr(dash + 1);
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || !number_part(text.substr(0, dot), *parts[i]))
            bad_config("version is not a semantic version");
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

std::vector<std::string> text_list(const json& object, const char* key)
{
    std::vector<std::string> list;
    auto it = object.find(key);
    if (it == object.end())
        return list;
    if (!it->is_array())
        bad_config(std::string("\"") + key + "\" is not a list");
    for (const json& item : *it) {
        if (!item.is_string())
            bad_config(std::string("\"") + key + "\" holds a non-text item");
        list.push_back(item.get<std::string>());
    }
    return list;
}

std::vector<Permission> read_permissions(const json& root)
{
    std::vector<Permission> permissions;
    auto it = root.find("permissions");
    if (it == root.end() || !it->is_array())
        bad_config("no permission list");
    for (const json& entry : *it)
        permissions.push_back(
            {text_at(entry, "identifier"), text_list(entry, "allow"), text_list(entry, "deny")});
    return permissions;
}

// The host's own default group: the queries of its application facility.
Permission default_permission_group()
{
    Permission group{"core:default", {}, {}};
    for (std::string_view command : default_command_names())
        group.allow.emplace_back(command);
    return group;
}

void resolve_capability(const json& capability, const std::vector<Permission>& permissions, Context& context)
{
    std::vector<url::WindowGlob> windows;
    for (const std::string& label : text_list(capability, "windows"))
        windows.push_back(url::WindowGlob::compile(label));

    std::vector<AccessEntry> contexts;
    if (capability.value("local", false))
        contexts.push_back({true, std::nullopt, windows});
    for (const std::string& address : text_list(capability, "remote")) {
        auto compiled = url::Pattern::compile(address);
        if (auto* error = std::get_if<std::string>(&compiled))
            bad_config("remote address \"" + address + "\": " + *error);
        contexts.push_back({false, std::get<url::Pattern>(std::move(compiled)), windows});
    }

    const Permission defaults = default_permission_group();
    for (const std::string& name : text_list(capability, "permissions")) {
        const Permission* permission = name == defaults.identifier ? &defaults : nullptr;
        for (const Permission& own : permissions)
            if (own.identifier == name)
                permission = &own;
        if (!permission)
            bad_config("unknown permission \"" + name + "\"");
        for (const std::string& command : permission->allow)
            for (const AccessEntry& entry : contexts)
                context.access.allowed[command].push_back(entry);
        for (const std::string& command : permission->deny)
            for (const AccessEntry& entry : contexts)
                context.access.denied[command].push_back(entry);
    }
}

bool entry_matches(const AccessEntry& entry, std::string_view window, const url::Url& page, bool local)
{
    bool window_matches = false;
    for (const url::WindowGlob& glob : entry.windows)
        window_matches = window_matches || glob.matches(window);
    if (!window_matches)
        return false;
    if (entry.local)
        return local;
    return !local && entry.remote && entry.remote->matches(page);
}

bool any_matches(const std::vector<AccessEntry>& entries, std::string_view window, const url::Url& page,
                 bool local)
{
    for (const AccessEntry& entry : entries)
        if (entry_matches(entry, window, page, local))
            return true;
    return false;
}

} // namespace

bool AccessList::knows(std::string_view command) const
{
    return allowed.find(command) != allowed.end() || denied.find(command) != denied.end();
}

bool AccessList::admits(std::string_view command, std::string_view window, const url::Url& page,
                        bool local) const
{
    if (auto it = denied.find(command); it != denied.end() && any_matches(it->second, window, page, local))
        return false;
    auto it = allowed.find(command);
    return it != allowed.end() && any_matches(it->second, window, page, local);
}

bool AccessList::admits_any(std::string_view window, const url::Url& page, bool local) const
{
    for (const auto& [command, entries] : allowed)
        if (admits(command, window, page, local))
            return true;
    return false;
}

Context build_context(const ContextSource& source)
{
    const json app = parse_json(source.app_config, "application configuration");
    Context context;
    context.identity.product_name = text_at(app, "productName");
    context.identity.version = text_at(app, "version");
    context.identity.semver = parse_semver(context.identity.version);
    context.identity.identifier = text_at(app, "identifier");

    const json& package = app.at("package");
    context.package = {text_at(package, "name"), text_at(package, "authors"), text_at(package, "description"),
                       context.identity.semver};

    const json& features = app.at("features");
    context.features.global_interface = features.value("globalInterface", true);
    context.features.freeze_prototype = features.value("freezePrototype", false);
    context.features.asset_protocol = features.value("assetProtocol", false);
    context.features.toolkit_app_id = features.value("toolkitAppId", false);
    if (auto csp = features.find("contentSecurityPolicy"); csp != features.end() && csp->is_string())
        context.features.content_security_policy = csp->get<std::string>();

    context.windows = text_list(app, "windows");
    context.icons = text_list(app, "icons");
    context.assets = source.assets;
    context.default_icon = source.default_icon;
    if (context.default_icon.rgba.size() !=
        std::size_t(context.default_icon.width) * context.default_icon.height * 4)
        bad_config("the default window icon has the wrong size");

    context.permissions = read_permissions(parse_json(source.permissions, "permission list"));
    resolve_capability(parse_json(source.capability, "capability"), context.permissions, context);
    return context;
}

} // namespace koriv::host
