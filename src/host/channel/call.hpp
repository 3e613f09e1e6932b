// The text of a command call as the page's interface writes it, read with
// limits that a hostile page cannot get past, and the text of its answer.
// Nothing here needs the toolkit: every byte comes from outside.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.hpp"

namespace koriv::host {

// Deepest nesting of arrays and objects a call text may have, the envelope
// itself counted: no command takes arguments deeper than a level or two.
inline constexpr int call_nesting_limit = 32;

// A call's envelope: {"id": …, "name": "…", "args": … or "bytes": "<base64>"}.
struct CallEnvelope {
    nlohmann::json id; // a number or a string; null for anything else
    std::string name;
    nlohmann::json args;
    std::optional<std::string> bytes;
};

// A call text that is not a call: the answer's text, and the id to echo.
struct CallRefusal {
    nlohmann::json id;
    std::string text;
};

// The id and name of a call from a page that no command admits.
struct CallHead {
    nlohmann::json id; // a plain integer, or null
    std::string name;
};

// Reads the envelope. Texts nested deeper than the limit are refused before
// anything parses them, so their cost ends at the limit's bracket.
std::variant<CallEnvelope, CallRefusal> read_call(std::string_view text);

// The two ways read_call goes. A call without arguments, written exactly as
// our interface writes it ({"id":<integer>,"name":"<name>","args":{}}), needs
// no parser: nothing for any other text. The parser takes every text; the
// two always agree.
std::optional<CallEnvelope> read_call_without_arguments(std::string_view text);
std::variant<CallEnvelope, CallRefusal> read_call_parsed(std::string_view text);

// Reads only the head of a call as our interface writes it,
// {"id":<integer>,"name":"<name without escapes>", and nothing after it: a
// page that may call nothing gets its refusal for next to no work, however
// long its text. Any other head is an invalid call.
std::variant<CallHead, CallRefusal> read_call_head(std::string_view text);

// The command's payload, for an admitted call: the arguments, or the raw
// bytes. The long strings stay beside an object of arguments and are dropped
// otherwise. Nothing when the bytes are not base64.
std::optional<Payload> call_payload(CallEnvelope& call, LongStrings& strings);

// {"id":…,"ok":…,"value":…}, compact; invalid UTF-8 in a value becomes U+FFFD.
std::string answer_text(const nlohmann::json& id, bool ok, const nlohmann::json& value);

} // namespace koriv::host
