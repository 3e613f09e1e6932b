// Argument decoding and dispatch of the command table, without running any
// command body that starts a process.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "text_in_pieces.hpp"

namespace koriv {
namespace {

using nlohmann::json;

// Feeds payloads to the command table and to the argument decoders behind it, and compares the
// resulting values or the exact error texts. The dispatch tests use unknown names or faulty
// arguments, so they end at the lookup or at decoding. The decoder tests call one decode function
// directly and look at either the decoded struct or the Error in the Result. Payloads come as
// parsed JSON, as raw bytes, or as JSON accompanied by long strings that arrive separately in
// pieces.
host::Payload json_payload(std::string_view text)
{
    return json::parse(text);
}

// A payload holding bytes instead of JSON, in which no argument can be looked up by key.
host::Payload bytes_payload()
{
    return std::vector<std::uint8_t>{0x00, 0x7B, 0xFF};
}

// Owns the state a dispatch call works on, so that a test can look at the slot afterwards. The
// update host is given no callbacks here, as the calls in these tests end before a command body
// would need one.
struct Program {
    UpdateSlot slot;
    UpdateHost update_host;
    ProgramInputs inputs() { return {.slot = slot, .update_host = update_host}; }
};

// Names differing from a real command only in letter case, surrounding white space, hyphens or a
// trailing NUL must not be found.
TEST(CommandTable, NamesMatchExactBytesOnly)
{
    Program program;
    const host::Payload payload = json_payload("{}");
    for (const std::string_view name : std::initializer_list<std::string_view>{
             "TTS_SPEAK", "Tts_available", "tts_stop ", " tts_stop", "koriv_update_Begin",
             "koriv-update-install", "tts_speak\n", "", std::string_view("tts_stop\0", 9)}) {
        // An empty optional means that no command has this name, which is different from an answer
        // whose `ok` is false.
        EXPECT_FALSE(dispatch(name, payload, program.inputs()).has_value()) << '"' << name << '"';
    }
}

// One call that must fail: the command, its arguments, and the complete text of the answer.
struct Rejection {
    std::string command;
    std::string payload; // JSON text
    std::string text;
};

// Every failure of these stops the call before its body runs, so nothing is
// spoken, cancelled or written.
TEST(CommandTable, RejectsFaultyArgumentsWithTheirTexts)
{
    // Arguments are decoded in a fixed order and the first fault is the one reported. With `lang`
    // 7 and `rate` "fast" the text names `lang`; with `filename` absent and `total` -1 it names
    // `filename`. A payload that is a list, a string or null is reported like an object without
    // the key, and keys are case-sensitive, so "Text" does not supply `text`.
    const std::vector<Rejection> cases = {
        {"tts_speak", R"({})",
         "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
        {"tts_speak", R"({"Text": "hi"})",
         "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
        {"tts_speak", R"(["hi"])",
         "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
        {"tts_speak", R"("hi")",
         "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
        {"tts_speak", R"(null)",
         "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
        {"tts_speak", R"({"text": null})",
         "invalid args `text` for command `tts_speak`: invalid type: null, expected a string"},
        {"tts_speak", R"({"text": "hi", "rate": "1.5"})",
         "invalid args `rate` for command `tts_speak`: invalid type: string \"1.5\", expected f32"},
        {"tts_speak", R"({"text": 5, "rate": "fast"})",
         "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"},
        {"tts_speak", R"({"text": "hi", "lang": 7, "rate": "fast"})",
         "invalid args `lang` for command `tts_speak`: invalid type: integer `7`, expected a string"},
        {"tts_speak", R"({"text": "hi", "rate": true})",
         "invalid args `rate` for command `tts_speak`: invalid type: boolean `true`, expected f32"},
        {"tts_speak", R"({"text": "hi", "rate": [1]})",
         "invalid args `rate` for command `tts_speak`: invalid type: sequence, expected f32"},
        {"koriv_update_begin", R"({"filename": "a.deb", "total": -1})",
         "invalid args `total` for command `koriv_update_begin`: invalid value: integer `-1`, expected u64"},
        {"koriv_update_begin", R"({"filename": "a.deb", "total": -9223372036854775808})",
         "invalid args `total` for command `koriv_update_begin`: invalid value: integer "
         "`-9223372036854775808`, "
         "expected u64"},
        {"koriv_update_begin", R"({"filename": "a.deb", "total": 1.5})",
         "invalid args `total` for command `koriv_update_begin`: invalid type: floating point `1.5`, "
         "expected u64"},
        // A number written with an exponent is not an integer, whatever its value.
        {"koriv_update_begin", R"({"filename": "a.deb", "total": 1e3})",
         "invalid args `total` for command `koriv_update_begin`: invalid type: floating point `1000`, "
         "expected u64"},
        // One past the largest u64 is read as a double.
        {"koriv_update_begin", R"({"filename": "a.deb", "total": 18446744073709551616})",
         "invalid args `total` for command `koriv_update_begin`: invalid type: floating point "
         "`18446744073709551616`, expected u64"},
        {"koriv_update_begin", R"({"filename": "a.deb", "total": "10"})",
         "invalid args `total` for command `koriv_update_begin`: invalid type: string \"10\", expected u64"},
        {"koriv_update_begin", R"({"filename": "a.deb", "total": {}})",
         "invalid args `total` for command `koriv_update_begin`: invalid type: map, expected u64"},
        {"koriv_update_begin", R"({"total": -1})",
         "invalid args `filename` for command `koriv_update_begin`: command koriv_update_begin missing "
         "required "
         "key filename"},
        {"koriv_update_chunk", R"({"data": false})",
         "invalid args `data` for command `koriv_update_chunk`: invalid type: boolean `false`, expected a "
         "string"},
        {"koriv_update_chunk", R"({})",
         "invalid args `data` for command `koriv_update_chunk`: command koriv_update_chunk missing required "
         "key "
         "data"},
    };
    // One program serves all the cases, so the check of the slot after the loop covers every one
    // of them.
    Program program;
    for (const Rejection& c : cases) {
        const std::optional<CommandAnswer> answer =
            dispatch(c.command, json_payload(c.payload), program.inputs());
        // Must be an ASSERT, since the lines below dereference the answer.
        ASSERT_TRUE(answer.has_value()) << c.command;
        EXPECT_FALSE(answer->ok) << c.payload;
        EXPECT_EQ(answer->value, json(c.text)) << c.payload;
    }
    // An empty path shows that no begin call got as far as filling the slot.
    EXPECT_FALSE(program.slot.path.has_value());
}

// With a bytes payload the lookup of the first argument already fails, so the text names that key
// and says nothing about the later ones.
TEST(CommandTable, BytesPayloadFailsTheFirstKeyedArgument)
{
    Program program;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tts_speak",
         "invalid args `text` for command `tts_speak`: command tts_speak expected a value for key text "
         "but the IPC call used a bytes payload"},
        {"koriv_update_begin",
         "invalid args `filename` for command `koriv_update_begin`: command koriv_update_begin "
         "expected a value for key filename but the IPC call used a bytes payload"},
        {"koriv_update_chunk",
         "invalid args `data` for command `koriv_update_chunk`: command koriv_update_chunk "
         "expected a value for key data but the IPC call used a bytes payload"},
    };
    for (const auto& [command, text] : cases) {
        const std::optional<CommandAnswer> answer = dispatch(command, bytes_payload(), program.inputs());
        ASSERT_TRUE(answer.has_value()) << command;
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->value, json(text));
    }
}

// Accepts the Result of any decode function. The text for success matches no expected message, so
// an argument accepted by mistake shows up as a readable mismatch.
std::string rejection_text(const auto& decoded)
{
    const Error* failure = std::get_if<Error>(&decoded);
    return failure ? failure->text : "(accepted)";
}

TEST(CommandTable, DescribesEachKindOfFoundValue)
{
    // Anything but a string, as found in place of `text`.
    const std::vector<std::pair<std::string, std::string>> not_strings = {
        {R"(null)", "null"},
        {R"(true)", "boolean `true`"},
        {R"(false)", "boolean `false`"},
        {R"(0)", "integer `0`"},
        {R"(18446744073709551615)", "integer `18446744073709551615`"},
        {R"(-42)", "integer `-42`"},
        {R"(1.5)", "floating point `1.5`"},
        {R"(0.1)", "floating point `0.1`"},
        {R"(-2.50)", "floating point `-2.5`"},
        {R"(1E300)", "floating point `1e+300`"},
        {R"(1.0)", "floating point `1`"},
        {R"(5e-324)", "floating point `5e-324`"},
        {R"([])", "sequence"},
        {R"([1, "a"])", "sequence"},
        {R"({})", "map"},
        {R"({"text": "hi"})", "map"},
    };
    // Numbers are described from their parsed value, not from their spelling: -2.50 becomes
    // `-2.5`, 1.0 becomes `1` and 1E300 becomes `1e+300`. Even so, 1.0 still counts as floating
    // point. Lists and objects are named by kind only, without their contents.
    for (const auto& [value, found] : not_strings) {
        const host::Payload payload = json{{"text", json::parse(value)}};
        EXPECT_EQ(rejection_text(decode_speak_args(payload)),
                  "invalid args `text` for command `tts_speak`: invalid type: " + found +
                      ", expected a string")
            << value;
    }

    // Strings, as found in place of `total`.
    const std::vector<std::pair<std::string, std::string>> strings = {
        {R"("")", R"(string "")"},
        {R"("say \"hi\"")", R"(string "say \"hi\"")"},
        {R"("a\\b")", R"(string "a\\b")"},
        {R"("line\nnext\ttab\rend")", R"(string "line\nnext\ttab\rend")"},
        {R"("nul\u0000bell\u0007esc\u001bdel\u007f")", R"(string "nul\0bell\u{7}esc\u{1b}del\u{7f}")"},
        {R"("next\u0085line\u009f é")", R"(string "next\u{85}line\u{9f} é")"},
        {R"("it's فارسی")", R"(string "it's فارسی")"},
    };
    for (const auto& [value, found] : strings) {
        const host::Payload payload = json{{"filename", "a.deb"}, {"total", json::parse(value)}};
        EXPECT_EQ(rejection_text(decode_update_begin_args(payload)),
                  "invalid args `total` for command `koriv_update_begin`: invalid type: " + found +
                      ", expected u64")
            << value;
    }
}

// An optional argument that is null counts as absent: `lang` stays empty and `rate` becomes 1.
// Unknown keys, including known names in other letter case, are ignored whatever their type.
TEST(CommandTable, SpeakArgumentsDefaultAndAcceptNulls)
{
    for (const std::string_view payload :
         {R"({"text": "hi"})", R"({"text": "hi", "lang": null, "rate": null})",
          R"({"text": "hi", "voice": 3, "TEXT": 1, "Rate": "x"})"}) {
        const host::Payload sent = json_payload(payload);
        const Result<SpeakArgs> args = decode_speak_args(sent);
        // The streamed message is evaluated only if the assertion fails, so std::get<Error> does
        // not throw on success.
        ASSERT_TRUE(std::holds_alternative<SpeakArgs>(args)) << std::get<Error>(args).text;
        EXPECT_EQ(std::get<SpeakArgs>(args).text, "hi");
        EXPECT_FALSE(std::get<SpeakArgs>(args).lang.has_value()) << payload;
        EXPECT_EQ(std::get<SpeakArgs>(args).rate, 1.0f) << payload;
    }
    const host::Payload sent = json_payload(R"({"text": "", "lang": "", "rate": 0.5})");
    const Result<SpeakArgs> given = decode_speak_args(sent);
    ASSERT_TRUE(std::holds_alternative<SpeakArgs>(given));
    EXPECT_EQ(std::get<SpeakArgs>(given).text, "");
    // An empty `lang` that was sent stays distinct from one that was not sent.
    EXPECT_EQ(std::get<SpeakArgs>(given).lang, std::optional<std::string_view>(""));
    EXPECT_EQ(std::get<SpeakArgs>(given).rate, 0.5f);
}

// Narrowing never rejects a number. 16777217 is 2^24 + 1, halfway between two floats, and rounds
// to the even neighbour 16777216. The largest u64 rounds up to 2^64. 1e39 exceeds the float range
// and becomes infinity, while 1e-50 is too small and becomes zero.
TEST(CommandTable, RateIsAnyNumberNarrowedToSinglePrecision)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<std::string, float>> cases = {
        {"3", 3.0f},
        {"-2", -2.0f},
        {"0", 0.0f},
        {"0.1", 0.1f},
        {"16777217", 16777216.0f},
        {"18446744073709551615", 18446744073709551616.0f},
        {"3.4028234663852886e38", std::numeric_limits<float>::max()},
        {"1e39", infinity},
        {"-1e39", -infinity},
        {"1e-50", 0.0f},
    };
    for (const auto& [rate, expected] : cases) {
        const host::Payload sent = json_payload(R"({"text": "x", "rate": )" + rate + "}");
        const Result<SpeakArgs> args = decode_speak_args(sent);
        ASSERT_TRUE(std::holds_alternative<SpeakArgs>(args)) << rate;
        EXPECT_EQ(std::get<SpeakArgs>(args).rate, expected) << rate;
    }
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so a decoder that went through
// floating point would give 9007199254740992 and fail here. An absent or null total counts as 0.
TEST(CommandTable, TotalIsAnyUnsigned64BitIntegerTakenExactly)
{
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {R"({"filename": "a.deb"})", 0},
        {R"({"filename": "a.deb", "total": null})", 0},
        {R"({"filename": "a.deb", "total": 0})", 0},
        {R"({"filename": "a.deb", "total": 9007199254740993})", 9007199254740993ULL},
        {R"({"filename": "a.deb", "total": 18446744073709551615, "extra": [1]})", 18446744073709551615ULL},
    };
    for (const auto& [payload, total] : cases) {
        const host::Payload sent = json_payload(payload);
        const Result<UpdateBeginArgs> args = decode_update_begin_args(sent);
        ASSERT_TRUE(std::holds_alternative<UpdateBeginArgs>(args)) << payload;
        EXPECT_EQ(std::get<UpdateBeginArgs>(args).filename, "a.deb");
        EXPECT_EQ(std::get<UpdateBeginArgs>(args).total, total) << payload;
    }
    // A non-negative integer that was built as signed counts like any other.
    const host::Payload signed_sent = json{{"filename", "a.deb"}, {"total", std::int64_t{7}}};
    // The JSON parser stores non-negative integers as unsigned, so the payload above is built in
    // code from an int64_t to get the signed kind.
    const Result<UpdateBeginArgs> signed_total = decode_update_begin_args(signed_sent);
    ASSERT_TRUE(std::holds_alternative<UpdateBeginArgs>(signed_total));
    EXPECT_EQ(std::get<UpdateBeginArgs>(signed_total).total, 7u);
}

// Decoding the arguments only picks out the string; its content is still the encoded text.
TEST(CommandTable, ChunkDataIsTakenAsSent)
{
    const host::Payload sent = json_payload(R"({"data": "AAEC", "n": 1})");
    const Result<UpdateChunkArgs> args = decode_update_chunk_args(sent);
    ASSERT_TRUE(std::holds_alternative<UpdateChunkArgs>(args));
    EXPECT_EQ(std::get<UpdateChunkArgs>(args).data.whole(), "AAEC");
}

// Builds a list with one long string under `key`, cut between `first` and `second`. The list owns
// the string, so it has to stay alive while decoded arguments may still refer to it.
host::LongStrings long_strings(std::string_view key, std::string first, std::string second)
{
    host::LongStrings strings;
    strings.emplace_back(key, std::make_unique<test::TextInPieces>(
                                  std::vector<std::string>{std::move(first), std::move(second)}));
    return strings;
}

// A long string takes the place of the payload's member of that name, whole
// where a command needs it whole, in its pieces for a chunk, and as a string
// for a key that wants a number.
TEST(CommandTable, LongStringsStandInForMembersOfTheirName)
{
    // The payload also holds short values for `text` and `data`, so the checks below show that the
    // long string wins over a member of the same name.
    const host::Payload sent = json_payload(R"({"text": "short", "data": "AAAA", "filename": "a.deb"})");
    const auto text = long_strings("text", "long ", "text");
    EXPECT_EQ(std::get<SpeakArgs>(decode_speak_args(sent, text)).text, "long text");

    const auto data = long_strings("data", "AA", "EC");
    std::vector<std::string> pieces;
    // The Result is a temporary that lives until the end of this statement, so the pieces are
    // copied out inside the callback. Returning true asks for the next piece; false would stop the
    // walk.
    std::get<UpdateChunkArgs>(decode_update_chunk_args(sent, data))
        .data.each_piece([&](std::string_view piece) {
            pieces.emplace_back(piece);
            return true;
        });
    // The cut between "AA" and "EC" survives, which shows that the pieces are not joined on the
    // way.
    EXPECT_EQ(pieces, (std::vector<std::string>{"AA", "EC"}));

    // The payload has no `total` at all, so a long string counts even where there is no member to
    // replace. Its pieces are joined to "12" for the message and refused as a string, although the
    // text reads as a number.
    const auto total = long_strings("total", "1", "2");
    EXPECT_EQ(
        rejection_text(decode_update_begin_args(sent, total)),
        "invalid args `total` for command `koriv_update_begin`: invalid type: string \"12\", expected u64");
    // A bytes payload fails even though a long string for `text` is at hand.
    const host::Payload bytes = bytes_payload();
    EXPECT_EQ(
        rejection_text(decode_speak_args(bytes, text)),
        "invalid args `text` for command `tts_speak`: command tts_speak expected a value for key text but "
        "the IPC call used a bytes payload");
}

} // namespace
} // namespace koriv
