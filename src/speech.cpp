#include "speech.hpp"

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "process.hpp"

namespace koriv {
namespace {

constexpr const char* speech_program = "spd-say";
constexpr std::size_t text_limit = 400; // code points

// Only the main thread reaches it, one command at a time, so it needs no lock.
struct Availability {
    bool probed = false;
    bool available = false;
};
Availability availability;

// Whether `which` finds the speech program. Its printed path is not used: the
// start of the program resolves the name again.
bool backend_found()
{
    const Result<int> status = run_and_wait({.program = "which", .args = {speech_program}});
    const int* code = std::get_if<int>(&status);
    return code != nullptr && WIFEXITED(*code) && WEXITSTATUS(*code) == 0;
}

// Silences whatever the speech service is saying. How the client fares never
// fails a command.
void cancel_speech()
{
    (void)run_and_wait({.program = speech_program, .args = {"-C"}, .share_output = true});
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

// The page's rate, 1.0 being normal speed, as the client's -100 … 100.
int rate_value(float rate)
{
    if (rate < 0.1f) {
        rate = 0.1f;
    }
    if (rate > 2.0f) {
        rate = 2.0f;
    }
    const float scaled = std::round((rate - 1.0f) * 100.0f);
    std::int32_t value = 0;
    if (std::isnan(scaled)) {
        value = 0;
    } else if (scaled >= 2147483648.0f) {
        value = std::numeric_limits<std::int32_t>::max();
    } else if (scaled < -2147483648.0f) {
        value = std::numeric_limits<std::int32_t>::min();
    } else {
        value = static_cast<std::int32_t>(scaled);
    }
    return value < -100 ? -100 : value > 100 ? 100 : value;
}

// "fa" of "fa-IR", "en" of "en_US"; the client gets no region.
std::string_view primary_language(std::string_view lang)
{
    return lang.substr(0, lang.find_first_of("-_"));
}

} // namespace

bool tts_available()
{
    if (!availability.probed) {
        availability.available = backend_found();
        availability.probed = true;
    }
    return availability.available;
}

Result<std::nullptr_t> tts_speak(std::string_view text, std::optional<std::string_view> lang, float rate)
{
    if (!backend_found()) {
        return Error{"no tts backend"};
    }
    const std::string_view spoken = first_code_points(text, text_limit);
    if (is_blank(spoken)) {
        // Nothing to say, so whatever is being said goes on.
        return nullptr;
    }
    cancel_speech();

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

void tts_stop()
{
    if (backend_found()) {
        cancel_speech();
    }
}

} // namespace koriv
