// Native speech through spd-say, the speech-dispatcher client.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "result.hpp"

namespace koriv {

// Whether spd-say is on the search path, as found at the first call; the
// answer holds for the rest of the process.
bool tts_available();

// Cancels what is being said and starts speaking the first 400 code points of
// `text`, without waiting; a blank text starts nothing. `lang` is a language
// tag, of which only the primary part is passed on; `rate` is 1.0 for normal
// speed, clamped to 0.1 … 2.0.
Result<std::nullptr_t> tts_speak(std::string_view text, std::optional<std::string_view> lang, float rate);

// Cancels what is being said, when spd-say is on the search path.
void tts_stop();

} // namespace koriv
