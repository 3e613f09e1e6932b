// Each command's argument decoding against a reference of the table's rules:
// the first key, in the table's order, that fails gives the answer, with one
// of the texts a key can fail with; decoded values are the page's own.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "commands.hpp"

namespace {

using koriv::fuzz::check;
using nlohmann::json;

// Runs one payload through three argument decoders and aborts when a result departs from the rules
// restated here. The entry point builds a payload of raw bytes or parsed JSON, decodes it for a
// command and hands the result to compare, which asks key_fails about the keys in order until one
// fails. key_fails gives a verdict from the key's Kind and, when handed the error text, also
// checks its wording, leaving the found value to check_found and unquote. Once compare has agreed
// with a success, the decoded fields are set against the payload through member.
enum class Kind { required_text, optional_text, single_precision, unsigned_64 };

struct Key {
    std::string_view name;
    Kind kind;
};

// Reads back a found string value: the escapes undone, so the page's text returns.
std::optional<std::string> unquote(std::string_view quoted)
{
    // The size test comes first because a lone quote would pass as both the front and the back.
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
        return std::nullopt;
    }
    quoted = quoted.substr(1, quoted.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const auto byte = static_cast<unsigned char>(quoted[i]);
        // Besides the ASCII controls this catches U+0080 to U+009F, which UTF-8 writes as 0xc2 and
        // a second byte of 0x80 to 0x9f.
        if (byte < 0x20 || byte == 0x7f ||
            (byte == 0xc2 && i + 1 < quoted.size() && static_cast<unsigned char>(quoted[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(quoted[i + 1]) <= 0x9f)) {
            return std::nullopt; // a control character left as it is
        }
        if (quoted[i] == '"') {
            return std::nullopt;
        }
        if (quoted[i] != '\\') {
            out += quoted[i];
            continue;
        }
        // Steps onto the character after the backslash. A backslash with nothing behind it means
        // the closing quote was itself escaped, so the value never ended.
        if (++i == quoted.size()) {
            return std::nullopt;
        }
        switch (quoted[i]) {
        case '"':
        case '\\':
            out += quoted[i];
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case 'u': {
            const auto close = quoted.find('}', i);
            if (i + 1 >= quoted.size() || quoted[i + 1] != '{' || close == std::string_view::npos) {
                return std::nullopt;
            }
            // i stands on the u, so the digits start two further on: in u{7f} with i at 0, close
            // is 4 and the length is 4 - 0 - 2 = 2.
            const std::string hex(quoted.substr(i + 2, close - i - 2));
            const unsigned long code = std::strtoul(hex.c_str(), nullptr, 16);
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else {
                // From 0x80 to 0xbf the second UTF-8 byte equals the code itself, so u{85} becomes
                // the bytes c2 85.
                out += '\xc2';
                out += static_cast<char>(code);
            }
            // The loop's own increment then moves past the brace.
            i = close;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

// The found value as the reason names it.
void check_found(std::string_view found, const json& value, std::string_view reason)
{
    switch (value.type()) {
    case json::value_t::null:
        check(found == "null", "null is named null", reason);
        break;
    case json::value_t::boolean:
        check(found == (value.get<bool>() ? "boolean `true`" : "boolean `false`"), "a boolean is named",
              reason);
        break;
    // The JSON parser stores 7 as unsigned and -7 as signed, so the two need separate cases to be
    // read at their full range.
    case json::value_t::number_unsigned:
        check(found == "integer `" + std::to_string(value.get<std::uint64_t>()) + "`", "an integer is named",
              reason);
        break;
    case json::value_t::number_integer:
        check(found == "integer `" + std::to_string(value.get<std::int64_t>()) + "`", "an integer is named",
              reason);
        break;
    case json::value_t::number_float: {
        check(found.starts_with("floating point `") && found.ends_with("`"), "a float is named", reason);
        // The opening words with their backtick are 16 characters and the closing backtick is one
        // more, hence 17: a found value of 20 characters holding 1.5 leaves 3.
        const std::string digits(found.substr(16, found.size() - 17));
        char* end = nullptr;
        const double back = std::strtod(digits.c_str(), &end);
        // The end pointer must reach the terminator, so trailing characters that strtod would
        // ignore also count as a break.
        check(*end == '\0' && back == value.get<double>(), "a float's digits read back as the value", reason);
        break;
    }
    case json::value_t::string: {
        check(found.starts_with("string "), "a string is named", reason);
        const auto text = unquote(found.substr(7));
        check(text.has_value(), "a found string is quoted on one line, controls escaped", reason);
        // The check above aborts on an empty optional, so the dereference here has a value.
        check(*text == value.get_ref<const std::string&>(), "a found string reads back as the page's",
              reason);
        break;
    }
    case json::value_t::array:
        check(found == "sequence", "an array is a sequence", reason);
        break;
    case json::value_t::object:
        check(found == "map", "an object is a map", reason);
        break;
    default:
        koriv::fuzz::broken("a payload holds only JSON values", reason);
    }
}

// The answer one key gives under the table's rules: nothing when it decodes.
// The failure text is checked here rather than built, as its found value is
// escaped.
bool key_fails(std::string_view command, const Key& key, const koriv::host::Payload& payload,
               const std::string* text)
{
    const std::string prefix =
        "invalid args `" + std::string(key.name) + "` for command `" + std::string(command) + "`: ";
    const json* object = std::get_if<json>(&payload);
    if (object == nullptr) {
        if (text) {
            check(*text == prefix + "command " + std::string(command) + " expected a value for key " +
                               std::string(key.name) + " but the IPC call used a bytes payload",
                  "a bytes payload fails its first key", *text);
        }
        // Raw bytes have no keys, so even a key that may be left out fails.
        return true;
    }
    // Stays null for a missing key and also for JSON that is no object, so the payload [1] is
    // judged like an empty object.
    const json* value = nullptr;
    if (object->is_object()) {
        const auto found = object->find(key.name);
        value = found == object->end() ? nullptr : &*found;
    }
    if (value == nullptr || value->is_null()) {
        if (key.kind != Kind::required_text) {
            return false;
        }
        // Only an absent required key is reported as missing. One that is present but null falls
        // through to the switch and is reported as a wrong type, with null as the found value.
        if (value == nullptr) {
            if (text) {
                check(*text == prefix + "command " + std::string(command) + " missing required key " +
                                   std::string(key.name),
                      "a missing key is named", *text);
            }
            return true;
        }
    }
    std::string_view wanted;
    switch (key.kind) {
    case Kind::required_text:
    case Kind::optional_text:
        if (value->is_string()) {
            return false;
        }
        wanted = "a string";
        break;
    case Kind::single_precision:
        if (value->is_number()) {
            return false;
        }
        wanted = "f32";
        break;
    case Kind::unsigned_64:
        if (value->is_number_unsigned()) {
            return false;
        }
        // is_number_integer also holds for unsigned numbers, but those have returned already. A
        // signed value that is not negative still arises, since -0 is parsed as signed 0, and it
        // decodes.
        if (value->is_number_integer()) {
            if (value->get<std::int64_t>() >= 0) {
                return false;
            }
            if (text) {
                check(text->starts_with(prefix + "invalid value: ") && text->ends_with(", expected u64"),
                      "a negative total is an invalid value", *text);
                // 15 is the length of "invalid value: " and 14 that of ", expected u64". For -5
                // the cut leaves "integer `-5`", which check_found then compares.
                check_found(std::string_view(*text).substr(prefix.size() + 15,
                                                           text->size() - prefix.size() - 15 - 14),
                            *value, *text);
            }
            return true;
        }
        // Floats land here even when they are whole: 5.0 is a wrong type for this kind, not a
        // wrong value.
        wanted = "u64";
        break;
    }
    if (text) {
        const std::string start = prefix + "invalid type: ";
        const std::string end = ", expected " + std::string(wanted);
        check(text->starts_with(start) && text->ends_with(end), "a wrong kind names the wanted kind", *text);
        check_found(std::string_view(*text).substr(start.size(), text->size() - start.size() - end.size()),
                    *value, *text);
    }
    return true;
}

// Runs one command's decoding and compares it with the rules key by key.
template <typename Args>
void compare(std::string_view command, std::initializer_list<Key> keys, const koriv::host::Payload& payload,
             const koriv::Result<Args>& decoded)
{
    const auto* failure = std::get_if<koriv::Error>(&decoded);
    for (const Key& key : keys) {
        // The first call passes no text and only asks for the verdict, so that failure is known to
        // be non-null before its text is read for the second call.
        if (key_fails(command, key, payload, nullptr)) {
            check(failure != nullptr, "a key that breaks the rules fails the call", command);
            key_fails(command, key, payload, &failure->text);
            // Later keys are not looked at, as the first failure decides: with text missing and
            // rate a string, the answer must be about text.
            return;
        }
    }
    check(failure == nullptr, "a call whose keys all decode succeeds", failure ? failure->text : "");
}

// Gives null for both a missing key and a null value. The payload must hold JSON, which a
// successful decode has established at the calls below; the pointer refers into the payload.
const json* member(const koriv::host::Payload& payload, std::string_view key)
{
    const json& object = std::get<json>(payload);
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    koriv::host::Payload payload;
    // No JSON text starts with a zero byte, so using it to select the bytes payload takes no JSON
    // input away.
    if (size > 0 && data[0] == 0) {
        payload = std::vector<std::uint8_t>(data + 1, data + size);
    } else {
        json value = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) {
            return 0;
        }
        payload = std::move(value);
    }

    const auto speak = koriv::decode_speak_args(payload);
    // The list order is part of the rule being tested. This must also run before the value checks:
    // it aborts if a call without a string text succeeded, so member cannot return null for that
    // key.
    compare("tts_speak",
            {{"text", Kind::required_text}, {"lang", Kind::optional_text}, {"rate", Kind::single_precision}},
            payload, speak);
    if (const auto* args = std::get_if<koriv::SpeakArgs>(&speak)) {
        check(args->text == member(payload, "text")->get_ref<const std::string&>(), "the text is the page's");
        const json* lang = member(payload, "lang");
        check(lang ? args->lang == lang->get_ref<const std::string&>() : !args->lang,
              "the language is the page's");
        const json* rate = member(payload, "rate");
        // Straight from the page's number to float: through double would round twice.
        float expected = 1.0f;
        // Unsigned is asked first because the integer test accepts it too, and
        // 18446744073709551615 read as signed would be -1. As for the rounding, 9007199791611905
        // goes straight to 9007200328482816 as a float, but through double it lands on a tie and
        // ends at 9007199254740992.
        if (rate && rate->is_number_unsigned()) {
            expected = static_cast<float>(rate->get<std::uint64_t>());
        } else if (rate && rate->is_number_integer()) {
            expected = static_cast<float>(rate->get<std::int64_t>());
        } else if (rate) {
            expected = static_cast<float>(rate->get<double>());
        }
        // NaN is unequal to itself, so it needs its own test.
        check(args->rate == expected || (std::isnan(args->rate) && std::isnan(expected)),
              "the rate is the page's, narrowed");
    }

    const auto begin = koriv::decode_update_begin_args(payload);
    compare("koriv_update_begin", {{"filename", Kind::required_text}, {"total", Kind::unsigned_64}}, payload,
            begin);
    if (const auto* args = std::get_if<koriv::UpdateBeginArgs>(&begin)) {
        check(args->filename == member(payload, "filename")->get_ref<const std::string&>(),
              "the file name is the page's");
        const json* total = member(payload, "total");
        // A missing or null total must decode as 0.
        check(args->total == (total ? total->get<std::uint64_t>() : 0), "the total is the page's");
    }

    const auto chunk = koriv::decode_update_chunk_args(payload);
    compare("koriv_update_chunk", {{"data", Kind::required_text}}, payload, chunk);
    if (const auto* args = std::get_if<koriv::UpdateChunkArgs>(&chunk)) {
        check(args->data.whole() == member(payload, "data")->get_ref<const std::string&>(),
              "the data is the page's");
    }
    return 0;
}
