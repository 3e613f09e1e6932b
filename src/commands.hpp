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

// Decoded page arguments; the texts point into the call's payload.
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
    std::string_view data;
};

Result<SpeakArgs> decode_speak_args(const host::Payload& payload);
Result<UpdateBeginArgs> decode_update_begin_args(const host::Payload& payload);
Result<UpdateChunkArgs> decode_update_chunk_args(const host::Payload& payload);
// The decoded texts would outlive a temporary payload.
Result<SpeakArgs> decode_speak_args(const host::Payload&& payload) = delete;
Result<UpdateBeginArgs> decode_update_begin_args(const host::Payload&& payload) = delete;
Result<UpdateChunkArgs> decode_update_chunk_args(const host::Payload&& payload) = delete;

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
                                      const ProgramInputs& inputs);

// The host's command handler: dispatches the call and answers it. False for a
// name that is not in the table.
bool handle_command(host::Invocation& call);

} // namespace koriv
