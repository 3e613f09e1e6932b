// Names that the UI process and the host's web-process extension share.
#pragma once

namespace koriv::host {

// The user message that carries a call from the top document to the UI
// process: the document's address, a line break, then the call as JSON.
inline constexpr const char* call_message = "koriv-host:call";
inline constexpr const char* answer_message = "koriv-host:answer";

// Where the extension leaves its native function for the page interface,
// which takes it away before any page script runs (page_interface.js).
inline constexpr const char* native_post = "__korivHostPost";

} // namespace koriv::host
