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

constexpr std::string_view id_prefix = R"({"id":)";

// The end of the plain integer id that our interface writes first, or 0.
std::size_t leading_id_end(std::string_view text)
{
    if (!text.starts_with(id_prefix))
        return 0;
    std::size_t end = id_prefix.size();
    while (end < text.size() && end - id_prefix.size() < 16 &&
           std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    if (end == id_prefix.size() || end == text.size() || (text[end] != ',' && text[end] != '}'))
        return 0;
    return end;
}

// The id of a text refused unparsed, so that a real call of ours still gets
// its answer.
json leading_id(std::string_view text)
{
    const std::size_t end = leading_id_end(text);
    if (end == 0)
        return nullptr;
    json id = json::parse(text.substr(id_prefix.size(), end - id_prefix.size()), nullptr, false);
    return id.is_discarded() ? json() : id;
}

// Longest name the head reader takes: longer than any command's.
constexpr std::size_t head_name_limit = 128;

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

std::variant<CallHead, CallRefusal> read_call_head(std::string_view text)
{
    constexpr std::string_view name_prefix = R"(,"name":")";
    const std::size_t id_end = leading_id_end(text);
    if (id_end == 0)
        return CallRefusal{nullptr, "invalid command call"};
    json id = leading_id(text);
    const std::string_view rest = text.substr(id_end);
    if (!rest.starts_with(name_prefix))
        return CallRefusal{std::move(id), "invalid command call"};
    const std::string_view after = rest.substr(name_prefix.size(), head_name_limit + 1);
    for (std::size_t i = 0; i < after.size() && i <= head_name_limit; ++i) {
        const auto c = static_cast<unsigned char>(after[i]);
        if (c == '"')
            return CallHead{std::move(id), std::string(after.substr(0, i))};
        if (c == '\\' || c < 0x20)
            break;
    }
    return CallRefusal{std::move(id), "invalid command call"};
}

std::optional<Payload> call_payload(CallEnvelope& call, LongStrings& strings)
{
    std::optional<Payload> payload;
    if (call.bytes || !call.args.is_object())
        strings.clear();
    if (call.bytes) {
        if (auto decoded = base64_decode(*call.bytes))
            payload.emplace(std::in_place_type<std::vector<std::uint8_t>>, std::move(*decoded));
        return payload;
    }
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
