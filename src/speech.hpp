// Native speech through spd-say, the speech-dispatcher client.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "result.hpp"

namespace koriv {

// Every wait for a short-lived program (`which`, the client's cancel) ends
// after a few seconds: the program is killed, and the command fails with
// "which spd-say timed out after 4 s" or "spd-say -C timed out after 4 s".
// The commands are not safe to call from two threads at once.

// Whether spd-say is on the search path, as found at the first call that got
// an answer; the answer holds for the rest of the process.
Result<bool> tts_available();

// The answer that tts_available found, once it has one: nothing to wait for.
// Safe from any thread.
std::optional<bool> tts_available_found();

// Cancels what is being said and starts speaking the first 400 code points of
// `text`, without waiting; a blank text starts nothing. `lang` is a language
// tag, of which only the primary part is passed on; `rate` is 1.0 for normal
// speed, clamped to 0.1 … 2.0.
Result<std::nullptr_t> tts_speak(std::string_view text, std::optional<std::string_view> lang, float rate);

// Cancels what is being said, when spd-say is on the search path.
Result<std::nullptr_t> tts_stop();

} // namespace koriv
