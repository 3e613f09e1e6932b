#include "host/channel/call.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>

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
constexpr std::string_view name_prefix = R"(,"name":")";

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
// its answer. JSON allows no leading zero, so "007" is no id.
json leading_id(std::string_view text)
{
    const std::size_t end = leading_id_end(text);
    if (end == 0)
        return nullptr;
    const std::string_view digits = text.substr(id_prefix.size(), end - id_prefix.size());
    if (digits.size() > 1 && digits.front() == '0')
        return nullptr;
    // At most 16 digits: always within the unsigned range.
    std::uint64_t id = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), id);
    return id;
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
    if (auto envelope = read_call_without_arguments(text))
        return std::move(*envelope);
    return read_call_parsed(text);
}

std::optional<CallEnvelope> read_call_without_arguments(std::string_view text)
{
    constexpr std::string_view no_arguments = R"(","args":{}})";
    if (!text.ends_with(no_arguments))
        return std::nullopt;
    const std::string_view head_text = text.substr(0, text.size() - no_arguments.size() + 1);
    auto head = read_call_head(head_text);
    auto* call = std::get_if<CallHead>(&head);
    // The head must be all of the text before the arguments, and its id a
    // valid JSON number.
    if (!call || call->id.is_null() ||
        head_text.size() != leading_id_end(text) + name_prefix.size() + call->name.size() + 1)
        return std::nullopt;
    // Printable ASCII only, as command names are: any other byte is the
    // parser's to judge.
    for (const char c : call->name)
        if (c < 0x20 || c > 0x7e)
            return std::nullopt;
    return CallEnvelope{std::move(call->id), std::move(call->name), json::object(), std::nullopt};
}

std::variant<CallEnvelope, CallRefusal> read_call_parsed(std::string_view text)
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

namespace {

// The usual ids and values (whole numbers, true, false, null) are written
// without setting up the library's writer, which costs more than they do.
void append_json(std::string& text, const json& value)
{
    if (value.is_number_unsigned()) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr;
        text.append(digits, end);
    } else if (value.is_boolean()) {
        text += value.get<bool>() ? "true" : "false";
    } else if (value.is_null()) {
        text += "null";
    } else {
        text += value.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

} // namespace

std::string answer_text(const json& id, bool ok, const json& value)
{
    // Built by hand so that neither the id nor the value is copied.
    std::string text = R"({"id":)";
    append_json(text, id);
    text += ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"value":)";
    append_json(text, value);
    text += '}';
    return text;
}

} // namespace koriv::host
