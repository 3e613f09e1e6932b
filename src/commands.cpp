#include "commands.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "speech.hpp"

namespace koriv {
namespace {

using nlohmann::json;

// Page numbers narrow to float the IEEE way: beyond its range they become
// infinite rather than undefined.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

// The wanted kinds of the wrong-kind reason.
constexpr std::string_view a_string = "a string";
constexpr std::string_view single_precision = "f32";
constexpr std::string_view unsigned_64 = "u64";

// Shortest text that reads back as the same double.
std::string shortest_decimal(double value)
{
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

// A string value in double quotes, escaped so that the text stays on one line
// and shows exactly what the page sent.
std::string in_quotes(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default: {
            // Control characters: C0, DEL, and C1 (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
            unsigned code = 0;
            if (byte < 0x20 || byte == 0x7F) {
                code = byte;
            } else if (byte == 0xC2 && i + 1 < text.size() &&
                       static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                code = static_cast<unsigned char>(text[++i]);
            } else {
                out += c;
                break;
            }
            char escape[12];
            std::snprintf(escape, sizeof escape, "\\u{%x}", code);
            out += escape;
        }
        }
    }
    out += '"';
    return out;
}

// The found value of a wrong-kind or out-of-range reason.
std::string describe(const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_float:
        return "floating point `" + shortest_decimal(value.get<double>()) + "`";
    case json::value_t::string:
        return "string " + in_quotes(value.get_ref<const std::string&>());
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    case json::value_t::binary:
        return "byte array";
    case json::value_t::discarded:
        break;
    }
    host::fatal("a discarded JSON value reached the command table");
}

std::string wrong_kind(const json& found, std::string_view wanted)
{
    return "invalid type: " + describe(found) + ", expected " + std::string(wanted);
}

// Reads a command's named arguments from its payload, one key at a time in the
// table's order; the first failure is the call's answer.
class Arguments {
public:
    Arguments(std::string_view command, const host::Payload& payload, const host::LongStrings& strings)
        : command_(command), payload_(payload), strings_(strings)
    {
    }

    // Required string, read whole or in pieces.
    std::optional<Error> read(std::string_view key, Text& out) const
    {
        const Lookup found = find(key);
        if (found.bytes) {
            return bytes_failure(key);
        }
        if (found.text) {
            out = Text(*found.text);
            return std::nullopt;
        }
        if (found.value == nullptr) {
            return failure(key,
                           "command " + std::string(command_) + " missing required key " + std::string(key));
        }
        if (!found.value->is_string()) {
            return failure(key, wrong_kind(*found.value, a_string));
        }
        out = Text(found.value->get_ref<const std::string&>());
        return std::nullopt;
    }

    // Required string, whole.
    std::optional<Error> read(std::string_view key, std::string_view& out) const
    {
        Text text("");
        if (auto error = read(key, text)) {
            return error;
        }
        out = text.whole();
        return std::nullopt;
    }

    // Optional string: absent or null leaves it not given.
    std::optional<Error> read(std::string_view key, std::optional<std::string_view>& out) const
    {
        const Lookup found = find(key);
        if (found.bytes) {
            return bytes_failure(key);
        }
        if (found.text) {
            out = found.text->whole();
            return std::nullopt;
        }
        if (found.value == nullptr || found.value->is_null()) {
            return std::nullopt;
        }
        if (!found.value->is_string()) {
            return failure(key, wrong_kind(*found.value, a_string));
        }
        out = found.value->get_ref<const std::string&>();
        return std::nullopt;
    }

    // Any number, narrowed to single precision; absent or null keeps `out`.
    std::optional<Error> read(std::string_view key, float& out) const
    {
        const Lookup found = find(key);
        if (found.bytes) {
            return bytes_failure(key);
        }
        if (found.text) {
            return failure(key, long_string_kind(*found.text, single_precision));
        }
        if (found.value == nullptr || found.value->is_null()) {
            return std::nullopt;
        }
        switch (found.value->type()) {
        case json::value_t::number_unsigned:
            out = static_cast<float>(found.value->get<std::uint64_t>());
            break;
        case json::value_t::number_integer:
            out = static_cast<float>(found.value->get<std::int64_t>());
            break;
        case json::value_t::number_float:
            out = static_cast<float>(found.value->get<double>());
            break;
        default:
            return failure(key, wrong_kind(*found.value, single_precision));
        }
        return std::nullopt;
    }

    // Any integer 0 … 2^64 - 1, taken exactly; absent or null keeps `out`.
    std::optional<Error> read(std::string_view key, std::uint64_t& out) const
    {
        const Lookup found = find(key);
        if (found.bytes) {
            return bytes_failure(key);
        }
        if (found.text) {
            return failure(key, long_string_kind(*found.text, unsigned_64));
        }
        if (found.value == nullptr || found.value->is_null()) {
            return std::nullopt;
        }
        if (found.value->is_number_unsigned()) {
            out = found.value->get<std::uint64_t>();
            return std::nullopt;
        }
        if (found.value->is_number_integer()) {
            const std::int64_t value = found.value->get<std::int64_t>();
            if (value < 0) {
                return failure(key, "invalid value: " + describe(*found.value) + ", expected " +
                                        std::string(unsigned_64));
            }
            out = static_cast<std::uint64_t>(value);
            return std::nullopt;
        }
        return failure(key, wrong_kind(*found.value, unsigned_64));
    }

private:
    struct Lookup {
        bool bytes = false;               // the payload is raw bytes
        const json* value = nullptr;      // absent when null
        const TextPieces* text = nullptr; // a long string sent beside the JSON
    };

    // Keys match exactly; a payload that is not an object has none. A long
    // string stands in for a member of the same name.
    Lookup find(std::string_view key) const
    {
        const json* object = std::get_if<json>(&payload_);
        if (object == nullptr) {
            return {.bytes = true};
        }
        if (!object->is_object()) {
            return {};
        }
        for (const auto& [name, text] : strings_) {
            if (name == key) {
                return {.text = text.get()};
            }
        }
        const auto entry = object->find(key);
        return {.value = entry == object->end() ? nullptr : &*entry};
    }

    static std::string long_string_kind(const TextPieces& text, std::string_view wanted)
    {
        return "invalid type: string " + in_quotes(text.whole()) + ", expected " + std::string(wanted);
    }

    Error failure(std::string_view key, const std::string& reason) const
    {
        return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                     "`: " + reason};
    }

    Error bytes_failure(std::string_view key) const
    {
        return failure(key, "command " + std::string(command_) + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload");
    }

    std::string_view command_;
    const host::Payload& payload_;
    const host::LongStrings& strings_;
};

template <typename T> CommandAnswer answer(const Result<T>& result)
{
    if (const Error* failure = std::get_if<Error>(&result)) {
        return {.ok = false, .value = failure->text};
    }
    return {.ok = true, .value = std::get<T>(result)};
}

CommandAnswer reject(const Error& failure)
{
    return {.ok = false, .value = failure.text};
}

} // namespace

Result<SpeakArgs> decode_speak_args(const host::Payload& payload, const host::LongStrings& strings)
{
    const Arguments args("tts_speak", payload, strings);
    SpeakArgs out;
    if (auto failure = args.read("text", out.text)) {
        return *failure;
    }
    if (auto failure = args.read("lang", out.lang)) {
        return *failure;
    }
    if (auto failure = args.read("rate", out.rate)) {
        return *failure;
    }
    return out;
}

Result<UpdateBeginArgs> decode_update_begin_args(const host::Payload& payload,
                                                 const host::LongStrings& strings)
{
    const Arguments args("koriv_update_begin", payload, strings);
    UpdateBeginArgs out;
    if (auto failure = args.read("filename", out.filename)) {
        return *failure;
    }
    if (auto failure = args.read("total", out.total)) {
        return *failure;
    }
    return out;
}

Result<UpdateChunkArgs> decode_update_chunk_args(const host::Payload& payload,
                                                 const host::LongStrings& strings)
{
    const Arguments args("koriv_update_chunk", payload, strings);
    UpdateChunkArgs out;
    if (auto failure = args.read("data", out.data)) {
        return *failure;
    }
    return out;
}

std::optional<CommandAnswer> dispatch(std::string_view name, const host::Payload& payload,
                                      const ProgramInputs& inputs, const host::LongStrings& strings)
{
    if (name == "tts_available") {
        return answer(tts_available());
    }
    if (name == "tts_speak") {
        const Result<SpeakArgs> args = decode_speak_args(payload, strings);
        if (const Error* failure = std::get_if<Error>(&args)) {
            return reject(*failure);
        }
        const SpeakArgs& speak = std::get<SpeakArgs>(args);
        return answer(tts_speak(speak.text, speak.lang, speak.rate));
    }
    if (name == "tts_stop") {
        return answer(tts_stop());
    }
    if (name == "koriv_update_begin") {
        const Result<UpdateBeginArgs> args = decode_update_begin_args(payload, strings);
        if (const Error* failure = std::get_if<Error>(&args)) {
            return reject(*failure);
        }
        const UpdateBeginArgs& begin = std::get<UpdateBeginArgs>(args);
        return answer(koriv_update_begin(inputs.slot, begin.filename, begin.total));
    }
    if (name == "koriv_update_chunk") {
        const Result<UpdateChunkArgs> args = decode_update_chunk_args(payload, strings);
        if (const Error* failure = std::get_if<Error>(&args)) {
            return reject(*failure);
        }
        return answer(
            koriv_update_chunk(inputs.slot, std::get<UpdateChunkArgs>(args).data, inputs.update_host));
    }
    if (name == "koriv_update_install") {
        return answer(koriv_update_install(inputs.slot, inputs.update_host));
    }
    return std::nullopt;
}

namespace {

// The speech commands wait for short-lived programs, so they run on the
// host's background thread, one after another in the order of the calls.
bool waits_for_programs(std::string_view name)
{
    return name == "tts_available" || name == "tts_speak" || name == "tts_stop";
}

void settle(host::Invocation& call, const CommandAnswer& answer)
{
    if (answer.ok) {
        call.resolve(answer.value);
    } else {
        call.reject(answer.value);
    }
}

} // namespace

bool handle_command(host::Invocation& call)
{
    // The application lives until the process ends, so the update commands may
    // keep these (the delayed exit runs on a thread of its own).
    host::App* app = &call.app();
    // A found availability waits for nothing: it is answered here, unless
    // speech calls before it are still on their way, whose order it keeps.
    if (call.name() == "tts_available" && app->background_settled()) {
        if (const std::optional<bool> found = tts_available_found()) {
            call.resolve(*found);
            return true;
        }
    }
    if (waits_for_programs(call.name())) {
        // The engine's long strings are read on this thread only.
        call.own_long_strings();
        auto kept = std::make_shared<host::Invocation>(std::move(call));
        app->run_in_background([app, kept] {
            // The speech commands take neither the slot nor the host.
            const UpdateHost none;
            settle(*kept,
                   *dispatch(kept->name(), kept->payload(),
                             {.slot = app->state<UpdateSlot>(), .update_host = none}, kept->long_strings()));
        });
        return true;
    }
    const UpdateHost update_host{
        .emit_progress =
            [app](const nlohmann::ordered_json& payload) { app->emit("koriv://update-progress", payload); },
        .request_exit = [app](int status) { return app->request_exit(status); },
        .cleanup_before_exit = [app] { app->cleanup_before_exit(); },
    };
    const std::optional<CommandAnswer> answer =
        dispatch(call.name(), call.payload(), {.slot = app->state<UpdateSlot>(), .update_host = update_host},
                 call.long_strings());
    if (!answer) {
        return false;
    }
    settle(call, *answer);
    return true;
}

} // namespace koriv
