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

// Ends in fatal(), which aborts, so callers go on after a failed check without an else branch or a
// return.
[[noreturn]] void bad_config(std::string_view what)
{
    fatal("invalid configuration: " + std::string(what));
}

// The fields of one object of the configuration. Every field is read through
// these, so a field that is missing or of the wrong kind stops the program
// with the same kind of message, naming where it is.
class Fields {
public:
    Fields(const json& object, std::string where) : object_(object), where_(std::move(where))
    {
        if (!object_.is_object())
            fail("is not an object");
    }

    // Required.
    std::string text(const char* key) const
    {
        const json* value = find(key);
        if (!value)
            fail(quoted(key) + " is missing");
        if (!value->is_string())
            fail(quoted(key) + " is not a text");
        return value->get<std::string>();
    }

    // Absent means `otherwise`.
    bool flag(const char* key, bool otherwise) const
    {
        const json* value = find(key);
        if (!value)
            return otherwise;
        if (!value->is_boolean())
            fail(quoted(key) + " is not true or false");
        return value->get<bool>();
    }

    // Absent means none.
    std::vector<std::string> texts(const char* key) const
    {
        std::vector<std::string> list;
        for (const json& item : items(key, false)) {
            if (!item.is_string())
                fail(quoted(key) + " holds an item that is not a text");
            list.push_back(item.get<std::string>());
        }
        return list;
    }

    // The items of a list; absent is a fault when it is `required`.
    const json& items(const char* key, bool required) const
    {
        // Static because the function returns a reference, which must stay valid after the call.
        static const json none = json::array();
        const json* value = find(key);
        if (!value && !required)
            return none;
        if (!value)
            fail(quoted(key) + " is missing");
        if (!value->is_array())
            fail(quoted(key) + " is not a list");
        return *value;
    }

    // Public so that callers can report faults in a value's meaning, such as an unknown
    // permission, with the same place in front.
    [[noreturn]] void fail(const std::string& what) const { bad_config(where_ + ": " + what); }

private:
    const json* find(const char* key) const
    {
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    static std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

    // A reference, not a copy: the JSON value must outlive this reader.
    const json& object_;
    std::string where_;
};

// With exceptions off, the parser hands back a discarded value for malformed text, which is turned
// into a fatal stop here.
json parse_json(std::string_view text, std::string_view name)
{
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        bad_config(std::string(name) + " is not valid JSON");
    return value;
}

// One number of a version: digits only, no leading zero, within 64 bits. "0" and "10" pass; "01"
// fails the first check, and "1a" fails because the conversion stops before the end.
bool number_part(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// MAJOR.MINOR.PATCH, then optionally -PRE and +BUILD.
bool is_semantic_version(std::string_view text)
{
    // The suffixes go first, since they may hold dots of their own: "1.2.3-rc.1+5" becomes
    // "1.2.3-rc.1", then "1.2.3".
    text = text.substr(0, text.find('+'));
    text = text.substr(0, text.find('-'));
    for (int i = 0; i < 3; ++i) {
        const auto dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || !number_part(text.substr(0, dot)))
            return false;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return true;
}

std::vector<Permission> read_permissions(const json& root)
{
    const std::string where = "permission list";
    std::vector<Permission> permissions;
    // The temporary reader is gone before the first round, but items() returns a reference into
    // `root` itself, so the loop stays valid.
    for (const json& entry : Fields(root, where).items("permissions", true)) {
        // The entries read so far give the position, counted from one, that a fault message names.
        const Fields fields(entry, where + ", entry " + std::to_string(permissions.size() + 1));
        permissions.push_back({fields.text("identifier"), fields.texts("allow"), fields.texts("deny")});
    }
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

// Crosses each command of the granted permissions with each context of the capability. Two allowed
// commands, with local pages and one remote address, make four entries. If the capability names
// neither local pages nor a remote address, there are no contexts and both maps stay empty.
void resolve_capability(const json& root, const std::vector<Permission>& permissions, Context& context)
{
    const Fields capability(root, "capability");
    std::vector<url::WindowGlob> windows;
    for (const std::string& label : capability.texts("windows"))
        windows.push_back(url::WindowGlob::compile(label));

    std::vector<AccessEntry> contexts;
    if (capability.flag("local", false))
        contexts.push_back({true, std::nullopt, windows});
    for (const std::string& address : capability.texts("remote")) {
        // The result holds either the compiled pattern or a text saying what is wrong with the
        // address.
        auto compiled = url::Pattern::compile(address);
        if (auto* error = std::get_if<std::string>(&compiled))
            capability.fail("remote address \"" + address + "\": " + *error);
        contexts.push_back({false, std::get<url::Pattern>(std::move(compiled)), windows});
    }

    const Permission defaults = default_permission_group();
    for (const std::string& name : capability.texts("permissions")) {
        // The built-in group is only the starting choice. The loop does not stop at a match, so an
        // entry of the program's own list with the same identifier replaces it, and of several
        // such entries the last one counts.
        const Permission* permission = name == defaults.identifier ? &defaults : nullptr;
        for (const Permission& own : permissions)
            if (own.identifier == name)
                permission = &own;
        if (!permission)
            capability.fail("unknown permission \"" + name + "\"");
        for (const std::string& command : permission->allow)
            for (const AccessEntry& entry : contexts)
                context.access.allowed[command].push_back(entry);
        for (const std::string& command : permission->deny)
            for (const AccessEntry& entry : contexts)
                context.access.denied[command].push_back(entry);
    }
}

// The window must match first, and an entry without window labels matches nothing. Local and
// remote then exclude each other: a local page never passes through a remote entry, even if its
// address would fit the pattern.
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

// A command that is only denied counts as known too, so a caller can tell it from a name that no
// granted permission mentions.
bool AccessList::knows(std::string_view command) const
{
    return allowed.find(command) != allowed.end() || denied.find(command) != denied.end();
}

// A matching denial wins over any number of matching allowances, whatever the order of the
// permissions. It holds only where its own entry matches: a command without such a denial still
// needs an allowing entry, and without one the answer is no.
bool AccessList::admits(std::string_view command, std::string_view window, const url::Url& page,
                        bool local) const
{
    if (auto it = denied.find(command); it != denied.end() && any_matches(it->second, window, page, local))
        return false;
    auto it = allowed.find(command);
    return it != allowed.end() && any_matches(it->second, window, page, local);
}

// Asks admits() for each allowed command instead of looking at the entries alone, so a command
// that is also denied here does not count.
bool AccessList::admits_any(std::string_view window, const url::Url& page, bool local) const
{
    for (const auto& [command, entries] : allowed)
        if (admits(command, window, page, local))
            return true;
    return false;
}

// Cuts the pixel block into one view per image, at four bytes a pixel. Dimensions of 16, 16, 32,
// 32 give 1024 bytes from offset 0, then 4096 from offset 1024. The icons own no pixels, so the
// block must outlive them.
std::vector<Icon> embedded_icons(std::span<const std::uint8_t> rgba, std::span<const int> dimensions)
{
    std::vector<Icon> icons;
    std::size_t offset = 0;
    for (std::size_t i = 0; i + 1 < dimensions.size(); i += 2) {
        const int width = dimensions[i], height = dimensions[i + 1];
        // Widened before the first multiplication, so the product is not worked out as an int.
        const std::size_t size = std::size_t(width) * height * 4;
        if (offset + size > rgba.size())
            bad_config("the window icons are cut short");
        icons.push_back({width, height, rgba.subspan(offset, size)});
        offset += size;
    }
    return icons;
}

// Checks everything before it returns, so a caller gets a complete context or none. Assets and
// icons are copied as views, so the bytes behind them must stay alive as long as the context is
// used.
Context build_context(const ContextSource& source)
{
    // The host reads of the application configuration only what it uses: the
    // identity. Its package information, features, windows and icons are
    // there for the record; what they say, the host does as it is built.
    const json root = parse_json(source.app_config, "application configuration");
    const Fields app(root, "application configuration");
    Context context;
    context.identity.product_name = app.text("productName");
    context.identity.version = app.text("version");
    if (!is_semantic_version(context.identity.version))
        app.fail("\"version\" is not a semantic version");
    context.identity.identifier = app.text("identifier");

    context.assets = source.assets;
    context.window_icons = source.window_icons;
    // The source may carry icons that did not come from embedded_icons(), so each is measured
    // here: 16 by 16 needs exactly 1024 bytes.
    for (const Icon& icon : context.window_icons)
        if (icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
            bad_config("a window icon has the wrong size");

    // The permissions come first, because the capability refers to them by identifier. Both parsed
    // documents are temporaries; what is kept from them is copied out.
    context.permissions = read_permissions(parse_json(source.permissions, "permission list"));
    resolve_capability(parse_json(source.capability, "capability"), context.permissions, context);
    return context;
}

} // namespace koriv::host
