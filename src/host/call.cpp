#include "host/call.hpp"

#include <cctype>

#include "base64.hpp"

namespace koriv::host {
namespace {

using nlohmann::json;

// Counts brackets outside strings; stops at the first one past the limit.
// Unbalanced or broken text is left for the parser to refuse.
bool nested_deeper_than(std::string_view text, int limit)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if ((c == '[' || c == '{') && ++depth > limit)
            return true;
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

// The id of a text refused unparsed: our interface writes it first, as a
// plain integer, so a real call of ours still gets its answer.
json leading_id(std::string_view text)
{
    constexpr std::string_view prefix = R"({"id":)";
    if (!text.starts_with(prefix))
        return nullptr;
    std::size_t end = prefix.size();
    while (end < text.size() && end - prefix.size() < 16 &&
           std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    if (end == prefix.size() || end == text.size() || (text[end] != ',' && text[end] != '}'))
        return nullptr;
    json id = json::parse(text.substr(prefix.size(), end - prefix.size()), nullptr, false);
    return id.is_discarded() ? json() : id;
}

// Only scalars are echoed: copying or writing a page's structure back could
// cost as much as the page likes.
json echoable_id(const json& call)
{
    const auto id = call.find("id");
    if (id == call.end() || !(id->is_number() || id->is_string()))
        return nullptr;
    return *id;
}

} // namespace

std::variant<CallEnvelope, CallRefusal> read_call(std::string_view text)
{
    if (nested_deeper_than(text, call_nesting_limit))
        return CallRefusal{leading_id(text), "command call nested deeper than " +
                                                 std::to_string(call_nesting_limit) + " levels"};
    json call = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!call.is_object())
        return CallRefusal{nullptr, "invalid command call"};
    json id = echoable_id(call);
    const auto name = call.find("name");
    if (name == call.end() || !name->is_string())
        return CallRefusal{std::move(id), "invalid command call"};

    CallEnvelope envelope;
    envelope.id = std::move(id);
    envelope.name = std::move(name->get_ref<std::string&>());
    if (const auto args = call.find("args"); args != call.end())
        envelope.args = std::move(*args);
    if (const auto bytes = call.find("bytes"); bytes != call.end() && bytes->is_string())
        envelope.bytes = std::move(bytes->get_ref<std::string&>());
    return envelope;
}

std::optional<Payload> call_payload(CallEnvelope& call, CallStrings strings)
{
    std::optional<Payload> payload;
    if (call.bytes) {
        if (auto decoded = base64_decode(*call.bytes))
            payload.emplace(std::in_place_type<std::vector<std::uint8_t>>, std::move(*decoded));
        return payload;
    }
    if (call.args.is_object())
        for (auto& [key, text] : strings)
            call.args[key] = std::move(text);
    payload.emplace(std::in_place_type<nlohmann::json>, std::move(call.args));
    return payload;
}

std::string answer_text(const json& id, bool ok, const json& value)
{
    // Built by hand so that neither the id nor the value is copied.
    std::string text = R"({"id":)";
    text += id.dump(-1, ' ', false, json::error_handler_t::replace);
    text += ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"value":)";
    text += value.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '}';
    return text;
}

} // namespace koriv::host
