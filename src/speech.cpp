#include "speech.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>

#include "process.hpp"
#include "settings.hpp"

namespace koriv {
namespace {

constexpr const char* speech_program = "spd-say";
constexpr std::size_t text_limit = 400; // code points

std::chrono::seconds wait_limit()
{
    return std::chrono::seconds(settings::speech_wait_limit_seconds);
}

// Whether the speech program was found, for any thread: -1 until it is.
std::atomic<int> found_availability{-1};

// The error of a short command that did not end within the wait limit.
std::optional<Error> hung(const Result<std::optional<int>>& status, std::string_view command)
{
    const auto* ended = std::get_if<std::optional<int>>(&status);
    if (ended == nullptr || ended->has_value()) {
        return std::nullopt;
    }
    return Error{std::string(command) + " timed out after " + std::to_string(wait_limit().count()) + " s"};
}

// Whether `which` finds the speech program. Its printed path is not used: the
// start of the program resolves the name again.
Result<bool> backend_found()
{
    const Result<std::optional<int>> status =
        run_and_wait({.program = "which", .args = {speech_program}}, wait_limit());
    if (auto error = hung(status, "which spd-say")) {
        return *error;
    }
    const std::optional<int>* ended = std::get_if<std::optional<int>>(&status);
    return ended != nullptr && WIFEXITED(**ended) && WEXITSTATUS(**ended) == 0;
}

// Silences whatever the speech service is saying. How the client fares never
// fails a command, unless it hangs.
std::optional<Error> cancel_speech()
{
    const Result<std::optional<int>> status =
        run_and_wait({.program = speech_program, .args = {"-C"}, .share_output = true}, wait_limit());
    return hung(status, "spd-say -C");
}

bool is_continuation_byte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

std::string_view first_code_points(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation_byte(text[i]) && seen++ == count) {
            return text.substr(0, i);
        }
    }
    return text;
}

// The code point that starts at `at`, which moves past it. A malformed
// sequence gives a value that no white-space test accepts.
char32_t next_code_point(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) {
        return lead;
    }
    // The count of continuation bytes follows from the lead byte's high bits.
    const int length = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (length == 0 || lead >= 0xF8) {
        return 0xFFFD;
    }
    char32_t value = lead & (0x3F >> length);
    for (int i = 0; i < length; ++i) {
        if (at == text.size() || !is_continuation_byte(text[at])) {
            return 0xFFFD;
        }
        value = (value << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    return value;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_blank(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        if (!is_white_space(next_code_point(text, at))) {
            return false;
        }
    }
    return true;
}

// The page's rate, 1.0 being normal speed, as the client's -100 … 100: the
// clamp leaves -90 … 100. A rate that is not a number is normal speed.
int rate_value(float rate)
{
    if (std::isnan(rate)) {
        return 0;
    }
    return static_cast<int>(std::round((std::clamp(rate, 0.1f, 2.0f) - 1.0f) * 100.0f));
}

// "fa" of "fa-IR", "en" of "en_US"; the client gets no region.
std::string_view primary_language(std::string_view lang)
{
    return lang.substr(0, lang.find_first_of("-_"));
}

} // namespace

std::optional<bool> tts_available_found()
{
    const int found = found_availability.load(std::memory_order_acquire);
    if (found < 0) {
        return std::nullopt;
    }
    return found == 1;
}

Result<bool> tts_available()
{
    if (const std::optional<bool> known = tts_available_found()) {
        return *known;
    }
    // A search that hung is no answer: the next call searches again.
    const Result<bool> found = backend_found();
    if (const bool* available = std::get_if<bool>(&found)) {
        found_availability.store(*available ? 1 : 0, std::memory_order_release);
    }
    return found;
}

Result<std::nullptr_t> tts_speak(std::string_view text, std::optional<std::string_view> lang, float rate)
{
    const Result<bool> found = backend_found();
    if (const Error* failure = std::get_if<Error>(&found)) {
        return *failure;
    }
    if (!std::get<bool>(found)) {
        return Error{"no tts backend"};
    }
    const std::string_view spoken = first_code_points(text, text_limit);
    if (is_blank(spoken)) {
        // Nothing to say, so whatever is being said goes on.
        return nullptr;
    }
    if (std::optional<Error> failure = cancel_speech()) {
        return *failure;
    }

    ChildCommand speak{.program = speech_program, .args = {"-r", std::to_string(rate_value(rate))}};
    if (lang) {
        speak.args.emplace_back("-l");
        speak.args.emplace_back(primary_language(*lang));
    }
    speak.args.emplace_back("--");
    speak.args.emplace_back(spoken);
    if (std::optional<Error> failure = start_detached(speak)) {
        return *failure;
    }
    return nullptr;
}

Result<std::nullptr_t> tts_stop()
{
    const Result<bool> found = backend_found();
    if (const Error* failure = std::get_if<Error>(&found)) {
        return *failure;
    }
    if (std::get<bool>(found)) {
        if (std::optional<Error> failure = cancel_speech()) {
            return *failure;
        }
    }
    return nullptr;
}

} // namespace koriv
