// The command table: the six native commands that page scripts may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/host.hpp"
#include "result.hpp"
#include "update.hpp"

namespace koriv {

// Decoded page arguments; the texts point into the call's payload and long strings.
struct SpeakArgs {
    std::string_view text;
    std::optional<std::string_view> lang;
    float rate = 1.0f;
};
struct UpdateBeginArgs {
    std::string_view filename;
    std::uint64_t total = 0;
};
struct UpdateChunkArgs {
    // Read in pieces when it came as a long string: a chunk is never joined.
    Text data{""};
};

// `strings` are the call's long string arguments, which take the place of
// members of the payload of the same name.
Result<SpeakArgs> decode_speak_args(const host::Payload& payload,
                                    const host::LongStrings& strings = host::no_long_strings());
Result<UpdateBeginArgs> decode_update_begin_args(const host::Payload& payload,
                                                 const host::LongStrings& strings = host::no_long_strings());
Result<UpdateChunkArgs> decode_update_chunk_args(const host::Payload& payload,
                                                 const host::LongStrings& strings = host::no_long_strings());
// The decoded texts would outlive a temporary payload.
Result<SpeakArgs> decode_speak_args(const host::Payload&& payload,
                                    const host::LongStrings& strings = host::no_long_strings()) = delete;
Result<UpdateBeginArgs>
decode_update_begin_args(const host::Payload&& payload,
                         const host::LongStrings& strings = host::no_long_strings()) = delete;
Result<UpdateChunkArgs>
decode_update_chunk_args(const host::Payload&& payload,
                         const host::LongStrings& strings = host::no_long_strings()) = delete;

// What the program itself hands to the update commands; a page cannot supply it.
struct ProgramInputs {
    UpdateSlot& slot;
    const UpdateHost& update_host;
};

// How a call is answered: resolved with the value, or rejected with it (then
// always a string, the error text).
struct CommandAnswer {
    bool ok = false;
    nlohmann::json value;
};

// Decodes the arguments and runs the named command. Nothing for a name that
// is not in the table, compared byte for byte.
std::optional<CommandAnswer> dispatch(std::string_view name, const host::Payload& payload,
                                      const ProgramInputs& inputs,
                                      const host::LongStrings& strings = host::no_long_strings());

// The host's command handler: dispatches the call and answers it. False for a
// name that is not in the table.
bool handle_command(host::Invocation& call);

} // namespace koriv
