// The channel's names, written once: the UI process and the host's web-process
// extension use them from here, and the page interface and the relay get them
// when the build embeds them, in place of their @name@ placeholders
// (tools/embed.cpp, with the names of `script_names`).
#pragma once

#include <string_view>
#include <utility>

namespace koriv::host {

// The user messages between the extension and the UI process: a call from the
// top document (the document's address, a line break, then the call as JSON),
// and its answer. Pages never see them.
inline constexpr const char* call_message = "koriv-extension:call";
inline constexpr const char* answer_message = "koriv-extension:answer";

// Where the extension leaves its native function for the page interface,
// which takes it away before any page script runs.
inline constexpr const char* native_post = "__korivHostPost";

// The private script world of the relay, and the script message handler in it
// through which the relay posts calls.
inline constexpr const char* relay_world = "koriv-host";
inline constexpr const char* relay_handler = "korivHost";

// Events on the top document: from the page interface to the relay, a call and
// each long string before it; from the relay, an answer; from the UI process
// to the page interface, an event for the page's listeners.
inline constexpr const char* call_event = "koriv-host:call";
inline constexpr const char* string_event = "koriv-host:string";
inline constexpr const char* answer_event = "koriv-host:answer";
inline constexpr const char* host_event = "koriv-host:event";

// The names the scripts may use, by placeholder.
inline constexpr std::pair<std::string_view, std::string_view> script_names[] = {
    {"native_post", native_post},   {"relay_handler", relay_handler}, {"call_event", call_event},
    {"string_event", string_event}, {"answer_event", answer_event},   {"host_event", host_event},
};

} // namespace koriv::host
