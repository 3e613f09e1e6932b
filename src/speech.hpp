// Native speech through spd-say, the speech-dispatcher client.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "result.hpp"

namespace koriv {

bool tts_available();
Result<std::nullptr_t> tts_speak(std::string_view text, std::optional<std::string_view> lang, float rate);
void tts_stop();

}  // namespace koriv
