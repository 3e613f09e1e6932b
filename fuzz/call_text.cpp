// The relay's call text and the long strings sent beside it: the envelope is
// read as a plain JSON reader reads it, except that nesting past the limit is
// refused; the head reader of refused pages looks at a short prefix only; a
// call as our page interface writes it always gets its id and name back; the
// answer's text reads back as what was answered.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base64.hpp"
#include "check.hpp"
#include "host/channel/call.hpp"

namespace {

using koriv::fuzz::check;
using nlohmann::json;
namespace host = koriv::host;

const std::string too_deep =
    "command call nested deeper than " + std::to_string(host::call_nesting_limit) + " levels";

// Arrays and objects counted on the parsed value; a scalar is depth 0.
int depth(const json& value)
{
    int deepest = 0;
    if (value.is_structured()) {
        for (const auto& item : value) {
            deepest = std::max(deepest, depth(item));
        }
        return deepest + 1;
    }
    return 0;
}

bool is_echoable(const json& id)
{
    return id.is_null() || id.is_number() || id.is_string();
}

// The answer's text is JSON with exactly the three members given.
void check_answer(const json& id, bool ok, const json& value)
{
    const std::string text = host::answer_text(id, ok, value);
    const json back = json::parse(text, nullptr, /*allow_exceptions=*/false);
    check(back.is_object() && back.size() == 3, "an answer is an object of three members", text);
    check(back["id"] == id && back["ok"] == ok && back["value"] == value, "an answer reads back as answered",
          text);
}

// Long strings as the fuzzer gives them: names and texts.
using SentStrings = std::vector<std::pair<std::string, std::string>>;

void check_envelope(std::string_view text, const SentStrings& sent)
{
    const json plain = json::parse(text, nullptr, /*allow_exceptions=*/false);
    const bool valid = !plain.is_discarded();
    auto read = host::read_call(text);

    if (const auto* refusal = std::get_if<host::CallRefusal>(&read)) {
        check(refusal->text == "invalid command call" || refusal->text == too_deep,
              "a refusal is one of the two call errors", refusal->text);
        check(is_echoable(refusal->id), "only a number or a string is echoed", text);
        if (valid) {
            check((refusal->text == too_deep) == (depth(plain) > host::call_nesting_limit),
                  "refused for nesting exactly when nested past the limit", text);
            if (refusal->text != too_deep) {
                check(!plain.is_object() || !plain.contains("name") || !plain["name"].is_string(),
                      "a call with a string name is not invalid", text);
            }
        }
        check_answer(refusal->id, false, refusal->text);
        return;
    }

    auto& envelope = std::get<host::CallEnvelope>(read);
    check(valid && plain.is_object(), "only an object is read as a call", text);
    check(depth(plain) <= host::call_nesting_limit, "a read call is within the nesting limit", text);
    check(plain["name"].is_string() && envelope.name == plain["name"].get<std::string>(),
          "the name is the page's", text);
    const json id = plain.value("id", json());
    check(envelope.id == (id.is_number() || id.is_string() ? id : json()),
          "the id is the page's when a number or a string, else null", text);
    check(envelope.args == plain.value("args", json()), "the arguments are the page's", text);
    const json bytes = plain.value("bytes", json());
    check(envelope.bytes == (bytes.is_string() ? std::optional(bytes.get<std::string>()) : std::nullopt),
          "the bytes are the page's string", text);
    check_answer(envelope.id, true, envelope.args);

    // The payload: raw bytes when sent as base64, else the arguments, with the
    // long strings beside them when they are an object.
    const json args = envelope.args;
    const auto expected_bytes = envelope.bytes ? koriv::base64_decode(*envelope.bytes) : std::nullopt;
    const bool had_bytes = envelope.bytes.has_value();
    host::LongStrings strings;
    for (const auto& [key, string] : sent) {
        strings.emplace_back(key, std::make_unique<koriv::OwnedText>(string));
    }
    const auto payload = host::call_payload(envelope, strings);
    const bool kept = !had_bytes && args.is_object();
    check(strings.size() == (kept ? sent.size() : 0), "long strings stay beside an object of arguments only",
          text);
    for (std::size_t i = 0; i < strings.size(); ++i) {
        check(strings[i].first == sent[i].first && strings[i].second->whole() == sent[i].second,
              "a kept long string is the page's", text);
    }
    if (had_bytes) {
        check(payload.has_value() == expected_bytes.has_value(), "bytes that are not base64 give no payload",
              text);
        if (payload) {
            const auto* decoded = std::get_if<std::vector<std::uint8_t>>(&*payload);
            check(decoded && *decoded == *expected_bytes, "the payload is the decoded bytes", text);
        }
        return;
    }
    check(payload.has_value(), "arguments always make a payload", text);
    const auto* value = std::get_if<json>(&*payload);
    check(value != nullptr, "arguments make a JSON payload", text);
    check(*value == args, "the payload is the arguments", text);
}

// The head reader of pages that may call nothing.
void check_head(std::string_view text)
{
    const auto head = host::read_call_head(text);
    // Its answer depends on the first bytes alone: a long text costs nothing more.
    const auto prefix = host::read_call_head(text.substr(0, 256));
    const json& id = std::holds_alternative<host::CallHead>(head) ? std::get<host::CallHead>(head).id
                                                                  : std::get<host::CallRefusal>(head).id;
    const json& prefix_id = std::holds_alternative<host::CallHead>(prefix)
                                ? std::get<host::CallHead>(prefix).id
                                : std::get<host::CallRefusal>(prefix).id;
    check(head.index() == prefix.index() && id == prefix_id, "the head is read from the first bytes only",
          text);
    check(id.is_null() || id.is_number_unsigned(), "a head's id is a plain integer or null", text);
    if (const auto* refusal = std::get_if<host::CallRefusal>(&head)) {
        check(refusal->text == "invalid command call", "a bad head is an invalid call", refusal->text);
        check_answer(refusal->id, false, refusal->text);
        return;
    }
    const auto& name = std::get<host::CallHead>(head).name;
    check(std::get<host::CallHead>(prefix).name == name, "the head's name is read from the first bytes only",
          text);
    const std::string start = R"({"id":)" + (id.is_null() ? std::string() : id.dump()) + R"(,"name":")";
    check(id.is_null() || text.starts_with(start + name + '"'), "the head is the text's own", text);
    check(name.size() <= 128, "a head's name is short", name);
    for (const unsigned char c : name) {
        check(c >= 0x20 && c != '"' && c != '\\', "a head's name holds no quote, escape or control", name);
    }
}

// A call as our page interface writes it: {"id":<n>,"name":"<name>","args":…}.
void check_our_call(std::uint64_t number, const std::string& name, const json& args)
{
    const json id = number % (std::uint64_t{1} << 53); // the interface counts in JavaScript numbers
    const std::string quoted = json(name).dump(-1, ' ', false, json::error_handler_t::replace);
    if (json::parse(quoted).get<std::string>() != name) {
        return; // not UTF-8: a page's string never is
    }
    const std::string text =
        R"({"id":)" + id.dump() + R"(,"name":)" + quoted + R"(,"args":)" + args.dump() + "}";
    auto read = host::read_call(text);
    if (depth(args) < host::call_nesting_limit) {
        const auto* envelope = std::get_if<host::CallEnvelope>(&read);
        check(envelope && envelope->id == id && envelope->name == name && envelope->args == args,
              "a call of ours is read as written", text);
    }
    const auto head = host::read_call_head(text);
    const bool plain_name = quoted == '"' + name + '"' && name.size() <= 128;
    if (plain_name) {
        const auto* read_head = std::get_if<host::CallHead>(&head);
        check(read_head && read_head->id == id && read_head->name == name,
              "the head of a call of ours is read", text);
    } else {
        const auto* refusal = std::get_if<host::CallRefusal>(&head);
        check(refusal && refusal->id == id, "a call of ours with an odd name still gets its id back", text);
    }
}

} // namespace

// Input: the call text, then (after a 0 byte) long strings as key, 0, value,
// 0 pairs. A first byte of 1 instead builds a call of ours from the rest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && input[0] == '\x01') {
        const std::string_view rest = input.substr(1);
        const auto split = rest.find('\0');
        const std::string name(rest.substr(0, split));
        const json args =
            json::parse(split == std::string_view::npos ? std::string_view("null") : rest.substr(split + 1),
                        nullptr, /*allow_exceptions=*/false);
        if (!args.is_discarded()) {
            std::uint64_t number = 0;
            for (const unsigned char c : name) {
                number = number * 131 + c;
            }
            check_our_call(number, name, args);
        }
        return 0;
    }

    const auto end = input.find('\0');
    const std::string_view text = input.substr(0, end);
    SentStrings strings;
    if (end != std::string_view::npos) {
        std::string_view rest = input.substr(end + 1);
        while (!rest.empty()) {
            const auto key_end = rest.find('\0');
            const std::string_view key = rest.substr(0, key_end);
            rest = key_end == std::string_view::npos ? std::string_view() : rest.substr(key_end + 1);
            const auto value_end = rest.find('\0');
            strings.emplace_back(std::string(key), std::string(rest.substr(0, value_end)));
            rest = value_end == std::string_view::npos ? std::string_view() : rest.substr(value_end + 1);
        }
    }
    check_envelope(text, strings);
    check_head(text);
    return 0;
}
