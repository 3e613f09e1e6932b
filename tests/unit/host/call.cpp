// Reading a page's call text: the envelope, the nesting limit, the id rule,
// the long strings sent beside it, and the answer's text.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/channel/call.hpp"

namespace koriv::host {
namespace {

using nlohmann::json;

std::string nested(int depth, std::string_view inner = "")
{
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

const CallRefusal& refused(const std::variant<CallEnvelope, CallRefusal>& read)
{
    static const CallRefusal none{nullptr, "(the call was read)"};
    const auto* refusal = std::get_if<CallRefusal>(&read);
    return refusal ? *refusal : none;
}

const std::string too_deep = "command call nested deeper than 32 levels";

// The page that found the crash: an id nested 100,000 deep, 200 KB of text.
TEST(CallText, DeeplyNestedIdIsRefusedUnread)
{
    const std::string text = R"({"id":)" + nested(100000) + R"(,"name":"app_name"})";
    const auto read = read_call(text);
    EXPECT_EQ(refused(read).text, too_deep);
    EXPECT_EQ(refused(read).id, json());
    EXPECT_EQ(answer_text(refused(read).id, false, refused(read).text),
              R"({"id":null,"ok":false,"value":"command call nested deeper than 32 levels"})");
}

TEST(CallText, NestingLimitCountsTheEnvelopeAndNoBracketInAString)
{
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {R"({"id":1,"name":"n","args":)" + nested(31) + "}", true},
        {R"({"id":1,"name":"n","args":)" + nested(32) + "}", false},
        {R"({"id":1,"name":"n","args":{"a":{"b":)" + nested(29) + "}}}", true},
        {R"({"id":1,"name":"n","args":{"a":{"b":)" + nested(30) + "}}}", false},
        // Brackets in strings, after escaped quotes and backslashes too.
        {R"({"id":1,"name":"n","args":")" + std::string(1000, '[') + R"("})", true},
        {R"({"id":1,"name":"n","args":"\"[[[\\"})", true},
        {R"({"id":1,"name":"n","args":["\\",)" + nested(31) + "]}", false},
        // Closing brackets first do not buy depth for later ones.
        {R"({"id":1,"name":"n","args":")" + std::string(100, ']') + R"(",)" + R"("x":)" + nested(31) + "}",
         true},
    };
    for (const Case& c : cases) {
        const auto read = read_call(c.text);
        EXPECT_EQ(std::holds_alternative<CallEnvelope>(read), c.accepted) << c.text.substr(0, 80);
        if (!c.accepted) {
            // Our interface writes the id first, so even a refused call of ours is answered.
            EXPECT_EQ(refused(read).text, too_deep);
            EXPECT_EQ(refused(read).id, 1);
        }
    }
}

TEST(CallText, RefusedUnreadTextsEchoOnlyALeadingPlainInteger)
{
    const std::string deep = nested(40);
    const std::vector<std::pair<std::string, json>> cases = {
        {R"({"id":42,"args":)" + deep + "}", 42},
        {R"({"id":42})" + deep, 42},
        {R"({"id":"42","args":)" + deep + "}", nullptr},
        {R"({"id":4.5,"args":)" + deep + "}", nullptr},
        {R"({"id":-1,"args":)" + deep + "}", nullptr},
        {R"({"id":012,"args":)" + deep + "}", nullptr},
        {R"({ "id":42,"args":)" + deep + "}", nullptr},
        {R"({"id":12345678901234567890,"args":)" + deep + "}", nullptr},
        {R"({"id":)" + deep, nullptr},
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(refused(read_call(text)).id, id) << text.substr(0, 40);
}

TEST(CallText, OnlyNumberAndStringIdsAreEchoed)
{
    const std::vector<std::pair<std::string, json>> cases = {
        {"7", 7},
        {"-7", -7},
        {"1.5", 1.5},
        {"18446744073709551615", 18446744073709551615ull},
        {R"("seven")", "seven"},
        {"[7]", nullptr},
        {R"({"n":7})", nullptr},
        {"true", nullptr},
        {"null", nullptr},
    };
    for (const auto& [id_text, id] : cases) {
        const auto read = read_call(R"({"name":"app_name","id":)" + id_text + "}");
        ASSERT_TRUE(std::holds_alternative<CallEnvelope>(read)) << id_text;
        EXPECT_EQ(std::get<CallEnvelope>(read).id, id) << id_text;
        // The id of a call refused for its name follows the same rule.
        EXPECT_EQ(refused(read_call(R"({"name":5,"id":)" + id_text + "}")).id, id) << id_text;
    }
}

TEST(CallText, TextsThatAreNotCallsAreRefused)
{
    for (const std::string text : {"", "not json", "[]", R"("call")", "null", R"({"id":1})",
                                   R"({"id":1,"name":null})", R"({"id":1,"name":["app_name"]})",
                                   R"({"id":1,"name":"app_name")", R"({"id":1,"name":"a"} trailing)"})
        EXPECT_EQ(refused(read_call(text)).text, "invalid command call") << text;
}

// A page that may call nothing: only the head of our interface's form is read,
// whatever follows it (deep, broken, or huge).
TEST(CallText, HeadOfACallFromAPageAdmittedForNothing)
{
    const std::string deep = nested(100000);
    struct Case {
        std::string text;
        json id;
        std::string name; // empty: refused as an invalid call
    };
    const std::vector<Case> cases = {
        {R"({"id":7,"name":"tts_speak","args":{"text":"x"}})", 7, "tts_speak"},
        {R"({"id":7,"name":"tts_speak","args":)" + deep + "}", 7, "tts_speak"},
        {R"({"id":7,"name":"tts_speak")" + std::string(1000000, '}'), 7, "tts_speak"},
        {R"({"id":)" + deep + R"(,"name":"app_name"})", nullptr, ""},
        {R"({"id":"s","name":"app_name"})", nullptr, ""},
        {R"({"name":"app_name","id":1})", nullptr, ""},
        {R"({"id":7,"args":{},"name":"app_name"})", 7, ""},
        {R"({"id":7,"name":"tts\u005fspeak"})", 7, ""},
        {R"({"id":7,"name":"unterminated)", 7, ""},
        {R"({"id":7,"name":")" + std::string(129, 'a') + R"("})", 7, ""},
    };
    for (const Case& c : cases) {
        const auto head = read_call_head(c.text);
        if (const auto* read = std::get_if<CallHead>(&head)) {
            EXPECT_EQ(read->name, c.name) << c.text.substr(0, 60);
            EXPECT_EQ(read->id, c.id) << c.text.substr(0, 60);
        } else {
            const auto& refusal = std::get<CallRefusal>(head);
            EXPECT_EQ(c.name, "") << c.text.substr(0, 60);
            EXPECT_EQ(refusal.text, "invalid command call") << c.text.substr(0, 60);
            EXPECT_EQ(refusal.id, c.id) << c.text.substr(0, 60);
        }
    }
}

LongStrings one_long_string(std::string key)
{
    LongStrings strings;
    strings.emplace_back(std::move(key), std::make_unique<OwnedText>(std::string(70000, 'A')));
    return strings;
}

TEST(CallText, LongStringsStayBesideAnObjectsArgumentsOnly)
{
    auto read = read_call(R"({"id":1,"name":"n","args":{"small":"x","data":"replaced"}})");
    auto& call = std::get<CallEnvelope>(read);
    EXPECT_EQ(call.name, "n");
    LongStrings strings = one_long_string("data");
    const auto payload = call_payload(call, strings);
    ASSERT_TRUE(payload);
    EXPECT_EQ(std::get<json>(*payload), json({{"small", "x"}, {"data", "replaced"}}));
    EXPECT_EQ(strings.size(), 1u);

    // Arguments that are not an object, and raw bytes, take no strings.
    for (const std::string args :
         {R"("args":[1])", R"("args":null)", R"("args":"s")", R"("x":1)", R"("bytes":"AA","args":{})"}) {
        auto other = read_call(R"({"id":1,"name":"n",)" + args + "}");
        LongStrings dropped = one_long_string("data");
        const auto kept = call_payload(std::get<CallEnvelope>(other), dropped);
        ASSERT_TRUE(kept) << args;
        EXPECT_FALSE(std::holds_alternative<json>(*kept) && std::get<json>(*kept).is_object()) << args;
        EXPECT_TRUE(dropped.empty()) << args;
    }
}

TEST(CallText, BytesPayloadIsDecodedOrRefused)
{
    auto read = read_call(R"({"id":1,"name":"n","bytes":"AHv/","args":{"ignored":1}})");
    LongStrings none;
    const auto payload = call_payload(std::get<CallEnvelope>(read), none);
    ASSERT_TRUE(payload);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*payload), (std::vector<std::uint8_t>{0x00, 0x7B, 0xFF}));

    auto broken = read_call(R"({"id":1,"name":"n","bytes":"A*v/"})");
    EXPECT_FALSE(call_payload(std::get<CallEnvelope>(broken), none));
}

// The shortcut for calls without arguments must give exactly what the parser
// gives, and leave every other text to it.
TEST(CallText, ShortcutAgreesWithTheParser)
{
    struct Case {
        std::string text;
        bool shortcut;
    };
    const std::vector<Case> cases = {
        {R"({"id":1,"name":"tts_available","args":{}})", true},
        {R"({"id":0,"name":"x","args":{}})", true},
        {R"({"id":9999999999999999,"name":"app_version","args":{}})", true},
        {R"({"id":1,"name":"","args":{}})", true},
        {R"({"id":1,"name":"a b/c","args":{}})", true},
        // Not JSON, or not in the writer's exact form: the parser decides.
        {R"({"id":007,"name":"x","args":{}})", false},
        {R"({"id":1,"name":"x","args":{}} )", false},
        {R"({"id":1, "name":"x","args":{}})", false},
        {R"({"id":1,"name":"x","args":{"a":1}})", false},
        {R"({"id":1,"name":"x\"y","args":{}})", false},
        {R"({"id":1,"name":"x"y","args":{}})", false},
        {R"({"id":1,"name":"x","extra":"","args":{}})", false},
        {R"({"id":1,"name":"x","name":"y","args":{}})", false},
        {"{\"id\":1,\"name\":\"caf\xC3\xA9\",\"args\":{}}", false},
        {"{\"id\":1,\"name\":\"\xFF\",\"args\":{}}", false},
        {"{\"id\":1,\"name\":\"tab\there\",\"args\":{}}", false},
        {R"({"id":12345678901234567,"name":"x","args":{}})", false},
        {R"({"id":-1,"name":"x","args":{}})", false},
        {R"({"id":"a","name":"x","args":{}})", false},
        {R"("id":1,"name":"x","args":{}})", false},
    };
    for (const Case& c : cases) {
        const auto shortcut = read_call_without_arguments(c.text);
        EXPECT_EQ(shortcut.has_value(), c.shortcut) << c.text;
        const auto parsed = read_call_parsed(c.text);
        const auto read = read_call(c.text);
        ASSERT_EQ(read.index(), parsed.index()) << c.text;
        if (const auto* envelope = std::get_if<CallEnvelope>(&parsed)) {
            const auto& got = std::get<CallEnvelope>(read);
            EXPECT_EQ(got.id, envelope->id) << c.text;
            EXPECT_EQ(got.id.type(), envelope->id.type()) << c.text;
            EXPECT_EQ(got.name, envelope->name) << c.text;
            EXPECT_EQ(got.args, envelope->args) << c.text;
            EXPECT_EQ(got.bytes, envelope->bytes) << c.text;
        } else {
            EXPECT_EQ(std::get<CallRefusal>(read).text, std::get<CallRefusal>(parsed).text) << c.text;
            EXPECT_EQ(std::get<CallRefusal>(read).id, std::get<CallRefusal>(parsed).id) << c.text;
        }
        if (shortcut) {
            EXPECT_TRUE(std::holds_alternative<CallEnvelope>(parsed)) << c.text;
        }
    }
}

TEST(CallText, AnswerTextIsCompactAndValidUtf8)
{
    EXPECT_EQ(answer_text(3, true, json::array({1, "x"})), R"({"id":3,"ok":true,"value":[1,"x"]})");
    // Whole numbers, booleans and null, written without the library's writer.
    EXPECT_EQ(answer_text(json(std::uint64_t{18446744073709551615u}), true, true),
              R"({"id":18446744073709551615,"ok":true,"value":true})");
    EXPECT_EQ(answer_text(-4, false, false), R"({"id":-4,"ok":false,"value":false})");
    EXPECT_EQ(answer_text(nullptr, true, nullptr), R"({"id":null,"ok":true,"value":null})");
    EXPECT_EQ(answer_text(1.5, true, 0), R"({"id":1.5,"ok":true,"value":0})");
    EXPECT_EQ(answer_text("a", false, "bad \xFF byte"),
              "{\"id\":\"a\",\"ok\":false,\"value\":\"bad \xEF\xBF\xBD byte\"}");
}

} // namespace
} // namespace koriv::host
