#include "commands.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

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

// Where a command's body runs.
enum class Runs {
    on_main_thread,
    // For bodies that wait for short-lived programs: on the host's background
    // thread, one after another in the order of the calls.
    in_background,
};

// A page argument: its key and the member of the decoded arguments it fills.
template <typename Args, typename Member> struct Key {
    std::string_view name;
    Member Args::*member;
};

template <typename Args, typename Member>
constexpr Key<Args, Member> key(std::string_view name, Member Args::*member)
{
    return {name, member};
}

// A command's page arguments, read in the order of their keys.
template <typename Args, typename... Members> struct Reader {
    std::tuple<Key<Args, Members>...> keys;
};

template <typename Args, typename... Members>
constexpr Reader<Args, Members...> reads(Key<Args, Members>... keys)
{
    return {{keys...}};
}

// For the commands that take no page arguments, whatever the payload.
struct NoArgs {};
constexpr Reader<NoArgs> no_args;

// One row of the command table.
template <typename Args, typename Body, typename... Members> struct Command {
    using Decoded = Args;

    std::string_view name;
    Runs where;
    Reader<Args, Members...> reader;
    Body body; // (const Args&, const ProgramInputs&) -> CommandAnswer
    // An answer the command may give at once, without waiting for the ones
    // before it, when it needs nothing of them (none: it always waits its turn).
    std::optional<CommandAnswer> (*known)() = nullptr;

    Result<Args> read(const host::Payload& payload, const host::LongStrings& strings) const
    {
        const Arguments page(name, payload, strings);
        Args out;
        std::optional<Error> failure;
        std::apply(
            [&](const auto&... each) { (void)(... || (failure = page.read(each.name, out.*each.member))); },
            reader.keys);
        if (failure) {
            return *failure;
        }
        return out;
    }

    CommandAnswer run(const host::Payload& payload, const host::LongStrings& strings,
                      const ProgramInputs& inputs) const
    {
        const Result<Args> args = read(payload, strings);
        if (const Error* failure = std::get_if<Error>(&args)) {
            return {.ok = false, .value = failure->text};
        }
        return body(std::get<Args>(args), inputs);
    }
};

template <typename Args, typename... Members, typename Body>
constexpr Command<Args, Body, Members...> command(std::string_view name, Runs where,
                                                  Reader<Args, Members...> reader, Body body,
                                                  std::optional<CommandAnswer> (*known)() = nullptr)
{
    return {name, where, reader, body, known};
}

// The six native commands, one row each: name, where it runs, the page
// arguments it reads, and its body.
constexpr auto table = std::tuple{
    command(
        "tts_available", Runs::in_background, no_args,
        [](const NoArgs&, const ProgramInputs&) { return answer(tts_available()); },
        // A found availability waits for nothing.
        []() -> std::optional<CommandAnswer> {
            if (const std::optional<bool> found = tts_available_found()) {
                return CommandAnswer{.ok = true, .value = *found};
            }
            return std::nullopt;
        }),
    command(
        "tts_speak", Runs::in_background,
        reads(key("text", &SpeakArgs::text), key("lang", &SpeakArgs::lang), key("rate", &SpeakArgs::rate)),
        [](const SpeakArgs& args, const ProgramInputs&) {
            return answer(tts_speak(args.text, args.lang, args.rate));
        }),
    command("tts_stop", Runs::in_background, no_args,
            [](const NoArgs&, const ProgramInputs&) { return answer(tts_stop()); }),
    command("koriv_update_begin", Runs::on_main_thread,
            reads(key("filename", &UpdateBeginArgs::filename), key("total", &UpdateBeginArgs::total)),
            [](const UpdateBeginArgs& args, const ProgramInputs& inputs) {
                return answer(koriv_update_begin(inputs.slot, args.filename, args.total));
            }),
    command("koriv_update_chunk", Runs::on_main_thread, reads(key("data", &UpdateChunkArgs::data)),
            [](const UpdateChunkArgs& args, const ProgramInputs& inputs) {
                return answer(koriv_update_chunk(inputs.slot, args.data, inputs.update_host));
            }),
    command("koriv_update_install", Runs::on_main_thread, no_args,
            [](const NoArgs&, const ProgramInputs& inputs) {
                return answer(koriv_update_install(inputs.slot, inputs.update_host));
            }),
};

// Calls `use` with the row of that name; false when there is none. Names are
// compared byte for byte.
template <typename Use> bool with_command(std::string_view name, Use&& use)
{
    return std::apply([&](const auto&... row) { return (... || (row.name == name && (use(row), true))); },
                      table);
}

// Reads the arguments of the one command that takes these.
template <typename Args>
Result<Args> read_args(const host::Payload& payload, const host::LongStrings& strings)
{
    std::optional<Result<Args>> out;
    std::apply(
        [&](const auto&... row) {
            (
                [&](const auto& each) {
                    if constexpr (std::is_same_v<typename std::decay_t<decltype(each)>::Decoded, Args>) {
                        out = each.read(payload, strings);
                    }
                }(row),
                ...);
        },
        table);
    return std::move(*out);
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

Result<SpeakArgs> decode_speak_args(const host::Payload& payload, const host::LongStrings& strings)
{
    return read_args<SpeakArgs>(payload, strings);
}

Result<UpdateBeginArgs> decode_update_begin_args(const host::Payload& payload,
                                                 const host::LongStrings& strings)
{
    return read_args<UpdateBeginArgs>(payload, strings);
}

Result<UpdateChunkArgs> decode_update_chunk_args(const host::Payload& payload,
                                                 const host::LongStrings& strings)
{
    return read_args<UpdateChunkArgs>(payload, strings);
}

std::optional<CommandAnswer> dispatch(std::string_view name, const host::Payload& payload,
                                      const ProgramInputs& inputs, const host::LongStrings& strings)
{
    std::optional<CommandAnswer> answer;
    with_command(name, [&](const auto& row) { answer = row.run(payload, strings, inputs); });
    return answer;
}

bool handle_command(host::Invocation& call)
{
    // The application lives until the process ends, so the update commands may
    // keep these (the delayed exit runs on a thread of its own).
    host::App* app = &call.app();
    return with_command(call.name(), [&](const auto& row) {
        // Unless calls before it are still on their way, whose order it keeps.
        if (row.known && app->background_settled()) {
            if (const std::optional<CommandAnswer> known = row.known()) {
                settle(call, *known);
                return;
            }
        }
        if (row.where == Runs::in_background) {
            // The engine's long strings are read on this thread only.
            call.own_long_strings();
            auto kept = std::make_shared<host::Invocation>(std::move(call));
            app->run_in_background([app, kept, &row] {
                // The background commands take neither the slot nor the host.
                const UpdateHost none;
                settle(*kept, row.run(kept->payload(), kept->long_strings(),
                                      {.slot = app->state<UpdateSlot>(), .update_host = none}));
            });
            return;
        }
        const UpdateHost update_host{
            .emit_progress =
                [app](const nlohmann::ordered_json& payload) {
                    app->emit("koriv://update-progress", payload);
                },
            .request_exit = [app](int status) { return app->request_exit(status); },
            .cleanup_before_exit = [app] { app->cleanup_before_exit(); },
        };
        settle(call, row.run(call.payload(), call.long_strings(),
                             {.slot = app->state<UpdateSlot>(), .update_host = update_host}));
    });
}

} // namespace koriv
