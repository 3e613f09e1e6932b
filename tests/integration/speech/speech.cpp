// The speech commands against real processes: a recording stand-in for spd-say
// on a search path of the test's own, next to the system's real `which`.

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "os_error.hpp"
#include "scratch.hpp"
#include "settings.hpp"
#include "speech.hpp"

namespace koriv {

// Declared in koriv itself, since argument-dependent lookup from gtest's templates would not see
// it in the unnamed namespace below.
bool operator==(const CommandAnswer& a, const CommandAnswer& b)
{
    return a.ok == b.ok && a.value == b.value;
}

// gtest uses this to print an answer in failure messages; a string value appears quoted, as JSON.
std::ostream& operator<<(std::ostream& out, const CommandAnswer& answer)
{
    return out << (answer.ok ? "resolved " : "rejected ") << answer.value.dump();
}

namespace {

using nlohmann::json;
using namespace testing_support;
using Call = std::vector<std::string>;

// The record holds one argument per line and this line after each call. Texts spoken in these
// tests must therefore hold no line break, or calls() would read one argument as several.
constexpr const char* end_of_call = "--end--";

// PATH is replaced by folders of the scratch directory, and the use_ methods choose which of them
// are on it: "speech" holds the recording spd-say, "tools" the links to the real which and sleep.
// Tests send a command through run() and then read the record to see what was started.
class Speech : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(tools_dir());
        // find_program searches the current PATH, so the links must be made before use_backend()
        // replaces it. The sleep is needed by the hanging `which`, whose script finds it through
        // the test's PATH.
        fs::create_symlink(find_program("which"), tools_dir() / "which");
        fs::create_symlink(find_program("sleep"), tools_dir() / "sleep");
        // One printf, so that each call lands in the record in one piece.
        write_script(speech_dir() / "spd-say", "printf '%s\\n' \"$@\" '" + std::string(end_of_call) +
                                                   "' >> '" + record().string() + "'\n");
        use_backend();
    }

    const fs::path& scratch_root() const { return scratch_.path(); }
    fs::path tools_dir() const { return scratch_.path() / "tools"; }
    fs::path speech_dir() const { return scratch_.path() / "speech"; }
    fs::path record() const { return scratch_.path() / "record"; }

    void use_backend() { path_.set({speech_dir(), tools_dir()}); }
    void use_no_backend() { path_.set({tools_dir()}); }
    void use_no_which() { path_.set({speech_dir()}); }
    // A `which` that never ends, in front of the stand-in.
    void use_hanging_which()
    {
        // This folder comes first, so its `which` hides the real one; the tools folder stays on
        // the path for the sleep that the script execs.
        write_script(scratch_root() / "hanging" / "which", "exec sleep 60\n");
        path_.set({scratch_root() / "hanging", speech_dir(), tools_dir()});
    }

    // The stand-in's calls so far, oldest first.
    std::vector<Call> calls() const
    {
        // The last element is the call being read, and each marker line opens a new one. The lines
        // "-C", "--end--" give {{"-C"}, {}}, and dropping the last leaves one call. A missing
        // record gives no calls, and a call without its marker is left out. An empty argument is
        // kept as an empty string.
        std::vector<Call> calls(1);
        std::istringstream lines(read_file(record()));
        for (std::string line; std::getline(lines, line);) {
            if (line == end_of_call) {
                calls.emplace_back();
            } else {
                calls.back().push_back(line);
            }
        }
        calls.pop_back();
        return calls;
    }

    // Speaking processes are not waited for, so their calls show up a little later.
    std::vector<Call> calls_once(std::size_t count) const
    {
        // The record is read afresh after the poll, so calls beyond the count are returned as well
        // and fail an exact comparison. After a timeout the list is simply too short.
        eventually([&] { return calls().size() >= count; });
        return calls();
    }

    // For checks that nothing was started: a process started by mistake gets
    // this long to show up.
    std::vector<Call> calls_after_settling() const
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return calls();
    }

    // Removing a record that does not exist is no error, so this can also be called before the
    // first call.
    void forget_calls() const { fs::remove(record()); }

    CommandAnswer run(std::string_view command, const host::Payload& payload)
    {
        // An empty optional means that no handler took the command. It is turned into a test
        // failure here, so tests can compare plain answers.
        const std::optional<CommandAnswer> answer =
            dispatch(command, payload, {.slot = slot_, .update_host = update_host_});
        if (!answer) {
            ADD_FAILURE() << command << " not handled";
            return {};
        }
        return *answer;
    }

    CommandAnswer speak(const json& args) { return run("tts_speak", args); }

private:
    ScratchDir scratch_;
    SearchPath path_;
    UpdateSlot slot_;
    UpdateHost update_host_;
};

const CommandAnswer resolved_null{.ok = true, .value = nullptr};

const Call cancel = {"-C"};

TEST_F(Speech, RateMapsToTheClientScale)
{
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"text", "hello"}}, "0"},
        {json{{"text", "hello"}, {"rate", nullptr}, {"lang", nullptr}}, "0"},
        {json{{"text", "hello"}, {"rate", 1}}, "0"},
        {json{{"text", "hello"}, {"rate", 0.5}}, "-50"},
        {json{{"text", "hello"}, {"rate", 0.75}}, "-25"},
        {json{{"text", "hello"}, {"rate", 1.25}}, "25"},
        {json{{"text", "hello"}, {"rate", 1.5}}, "50"},
        // Halves round away from zero.
        {json{{"text", "hello"}, {"rate", 1.125}}, "13"},
        {json{{"text", "hello"}, {"rate", 0.875}}, "-13"},
        {json{{"text", "hello"}, {"rate", 2}}, "100"},
        {json{{"text", "hello"}, {"rate", 3}}, "100"},
        {json{{"text", "hello"}, {"rate", 1e39}}, "100"},
        {json{{"text", "hello"}, {"rate", 0.1}}, "-90"},
        {json{{"text", "hello"}, {"rate", 0.05}}, "-90"},
        {json{{"text", "hello"}, {"rate", 0}}, "-90"},
        {json{{"text", "hello"}, {"rate", -2}}, "-90"},
        {json{{"text", "hello"}, {"rate", -1e39}}, "-90"},
    };
    for (const auto& [args, rate] : cases) {
        forget_calls();
        EXPECT_EQ(speak(args), resolved_null);
        // The record was emptied for this row, so exactly two calls are expected: the cancel, then
        // the speech. The "--" ends the options, so a text that begins with a dash is still taken
        // as text.
        EXPECT_EQ(calls_once(2), (std::vector<Call>{cancel, {"-r", rate, "--", "hello"}})) << args.dump();
    }
}

// The tag is cut at the first '-' or '_' and keeps its case. An empty primary part is still passed
// on, as "-l" with an empty argument, while a null language leaves the option out altogether.
TEST_F(Speech, LanguageGivesOnlyItsPrimaryPart)
{
    const std::vector<std::pair<json, Call>> cases = {
        {"fa-IR", {"-r", "0", "-l", "fa", "--", "salam"}},
        {"en_US", {"-r", "0", "-l", "en", "--", "salam"}},
        {"de", {"-r", "0", "-l", "de", "--", "salam"}},
        {"EN-gb_x", {"-r", "0", "-l", "EN", "--", "salam"}},
        {"", {"-r", "0", "-l", "", "--", "salam"}},
        {"-IR", {"-r", "0", "-l", "", "--", "salam"}},
        {nullptr, {"-r", "0", "--", "salam"}},
    };
    for (const auto& [lang, call] : cases) {
        forget_calls();
        EXPECT_EQ(speak({{"text", "salam"}, {"lang", lang}}), resolved_null);
        EXPECT_EQ(calls_once(2), (std::vector<Call>{cancel, call})) << lang.dump();
    }
}

TEST_F(Speech, SpeaksTheFirst400CodePointsUntrimmed)
{
    // Two spaces, 397 letters and one emoji make 400 code points but 2 + 794 + 4 = 800 bytes, so a
    // limit counted in bytes would cut much earlier. The leading spaces must survive, and they
    // count towards the limit.
    std::string first_400 = "  ";
    for (int i = 0; i < 397; ++i) {
        first_400 += "\u0634"; // two bytes each
    }
    first_400 += "\U0001F600"; // four bytes, the 400th code point
    const std::vector<std::pair<std::string, std::string>> cases = {
        {first_400 + "z", first_400},
        {first_400 + "\u0634 more words", first_400},
        {first_400, first_400},
        {" hi\t", " hi\t"},
        // A NUL past the limit never reaches the program.
        {first_400 + std::string(1, '\0'), first_400},
    };
    for (const auto& [text, spoken] : cases) {
        forget_calls();
        EXPECT_EQ(speak({{"text", text}}), resolved_null);
        EXPECT_EQ(calls_once(2), (std::vector<Call>{cancel, {"-r", "0", "--", spoken}}));
    }
}

TEST_F(Speech, BlankTextStartsNothing)
{
    // 100 rounds of four blanks fill the 400 code points exactly, so the words begin just past the
    // limit. Text counts as blank when the part that would be spoken is blank, whatever follows
    // it.
    std::string white_then_words;
    for (int i = 0; i < 100; ++i) {
        white_then_words += " \u3000\u00a0\t"; // four White_Space code points
    }
    white_then_words += "words past the limit";
    // The last text mixes ASCII and Unicode blanks, so a check for ASCII white space alone would
    // fail it.
    for (const std::string& text :
         {std::string(), std::string(400, ' ') + "words", white_then_words,
          std::string(" \n\r\v\f\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f")}) {
        EXPECT_EQ(speak({{"text", text}}), resolved_null);
    }
    // Not even the cancel: speech in progress goes on.
    EXPECT_EQ(calls_after_settling(), std::vector<Call>{});
}

TEST_F(Speech, EachSpeakCancelsTheOneBefore)
{
    EXPECT_EQ(speak({{"text", "one"}}), resolved_null);
    // Waiting here is needed for the order checked below: the process that speaks "one" runs on
    // its own and could otherwise write its record after the second cancel.
    EXPECT_EQ(calls_once(2).size(), 2u);
    EXPECT_EQ(speak({{"text", "two"}, {"lang", "de"}}), resolved_null);
    EXPECT_EQ(
        calls_once(4),
        (std::vector<Call>{cancel, {"-r", "0", "--", "one"}, cancel, {"-r", "0", "-l", "de", "--", "two"}}));
}

TEST_F(Speech, StopCancelsWhateverItIsGiven)
{
    // The payloads include a wrongly typed field, a bare string and raw bytes; none of them may
    // keep the stop from working.
    for (const host::Payload& payload :
         {host::Payload{json::object()}, host::Payload{json{{"text", 1}}}, host::Payload{json("x")},
          host::Payload{std::vector<std::uint8_t>{1, 2, 3}}}) {
        EXPECT_EQ(run("tts_stop", payload), resolved_null);
    }
    // Read without polling: the test relies on each cancel having written its record by the time
    // tts_stop answers.
    EXPECT_EQ(calls(), std::vector<Call>(4, cancel));
}

// The refusal comes once the cancel has run, so earlier speech is stopped even though the new text
// is never spoken. A NUL in the language is refused just like one in the text.
TEST_F(Speech, NulByteIsRefusedAfterTheCancel)
{
    const std::vector<json> cases = {
        json{{"text", std::string("a\0b", 3)}},
        json{{"text", "hello"}, {"lang", std::string("e\0n", 3)}},
    };
    for (const json& args : cases) {
        forget_calls();
        EXPECT_EQ(speak(args), (CommandAnswer{.ok = false, .value = "nul byte found in provided data"}));
        EXPECT_EQ(calls_after_settling(), std::vector<Call>{cancel});
    }
}

TEST_F(Speech, FailedStartGivesTheSystemText)
{
    // Executable, so `which` finds it, but no program the system can start.
    write_file(speech_dir() / "spd-say", "not a program\n", fs::perms(0755));
    // The file has no "#!" line. execvp would hand such a file to /bin/sh; the expected error
    // shows that this must not happen here.
    EXPECT_EQ(speak({{"text", "hello"}}), (CommandAnswer{.ok = false, .value = os_error_text(ENOEXEC)}));
    EXPECT_EQ(os_error_text(ENOEXEC), "Exec format error (os error 8)");
}

TEST_F(Speech, WithoutTheProgramSpeakAndStopStartNothing)
{
    // Once the program is missing while `which` works, once `which` is missing while the program
    // is there; both must look the same to the caller.
    for (const bool which_present : {true, false}) {
        which_present ? use_no_backend() : use_no_which();
        // Blank text is refused here too, although it resolves when the program is present, so the
        // search for the program comes before the check for blank text.
        for (const std::string text : {"hello", "", "   "}) {
            EXPECT_EQ(speak({{"text", text}}), (CommandAnswer{.ok = false, .value = "no tts backend"}));
        }
        // Stopping is no error without a program, unlike speaking.
        EXPECT_EQ(run("tts_stop", json::object()), resolved_null);
    }
    EXPECT_EQ(calls_after_settling(), std::vector<Call>{});
}

TEST_F(Speech, NoZombiesAfterManySpeaks)
{
    constexpr int speaks = 200;
    for (int i = 0; i < speaks; ++i) {
        std::string text = "n"; // not "n" + …: a false -Wrestrict of GCC 12 at -O3
        text += std::to_string(i);
        ASSERT_EQ(speak({{"text", text}}), resolved_null);
    }
    // Each speak makes two calls, a cancel and the speech, so 400 are expected. Waiting for all of
    // them first makes sure that the speaking processes have run before the children are counted.
    ASSERT_TRUE(eventually([&] { return calls().size() == 2 * speaks; }));
    // The speaking processes were never ours to reap, and every helper was reaped.
    EXPECT_EQ(child_states(), std::vector<char>{});
}

// The availability cache lives as long as the process, so each of these runs
// in a fresh copy of the test program and reports through its exit status.
class SpeechAvailability : public Speech {
protected:
    void SetUp() override
    {
        // In this style gtest starts the test program again for the death test, where the default
        // style would fork and inherit a cache that is already filled. The copy goes through SetUp
        // as well and so has a scratch folder of its own.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Speech::SetUp();
    }

    // A failed EXPECT in the copy would not reach the parent's results, so failures are printed
    // and counted here, and finish() turns the count into the exit status.
    void check(bool ok, const char* what)
    {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            failures_++;
        }
    }

    // Ends the copy of the program; nothing of the test's own runs after it.
    [[noreturn]] void finish()
    {
        // _Exit runs no destructors, so the copy has to remove its scratch folder itself.
        fs::remove_all(scratch_root());
        std::_Exit(failures_ == 0 ? 0 : 1);
    }

private:
    int failures_ = 0;
};

TEST_F(SpeechAvailability, FalseHoldsWhenTheProgramAppears)
{
    // The false answer is kept after the program appears, but speak and stop do their own search
    // and work at once. The last check counts three calls: cancel, speech, cancel.
    EXPECT_EXIT(
        {
            use_no_backend();
            check(run("tts_available", json::object()) == CommandAnswer{.ok = true, .value = false}, "first");
            use_backend();
            check(run("tts_available", std::vector<std::uint8_t>{7}) ==
                      CommandAnswer{.ok = true, .value = false},
                  "after install");
            check(speak({{"text", "hi"}}) == resolved_null, "speak");
            check(calls_once(2) == std::vector<Call>{cancel, {"-r", "0", "--", "hi"}}, "speak calls");
            check(run("tts_stop", json::object()) == resolved_null, "stop");
            check(calls().size() == 3 && calls().back() == cancel, "stop call");
            finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SpeechAvailability, TrueHoldsWhenTheProgramGoes)
{
    // The opposite case: the kept answer stays true with both `which` and the program gone, while
    // speak searches again and reports that there is no backend.
    EXPECT_EXIT(
        {
            check(tts_available() == Result<bool>(true), "first");
            check(calls().empty(), "asking starts only which");
            use_no_which();
            fs::remove(speech_dir() / "spd-say");
            check(tts_available() == Result<bool>(true), "after removal");
            check(speak({{"text", "hi"}}) == CommandAnswer{.ok = false, .value = "no tts backend"}, "speak");
            finish();
        },
        ::testing::ExitedWithCode(0), "");
}

// A search that hangs is killed at the limit and is no answer: the next call
// searches again, and that answer is the one kept.
TEST_F(SpeechAvailability, AHungSearchFailsAndIsNotKept)
{
    // Built from the setting, so the expected text follows a change of the limit.
    const CommandAnswer timed_out{.ok = false,
                                  .value = "which spd-say timed out after " +
                                           std::to_string(settings::speech_wait_limit_seconds) + " s"};
    // Three commands in a row meet the hanging `which`, and each waits out the full limit, so this
    // test takes at least three times that long. The stop fails here as well, although it resolves
    // when the program is merely absent.
    EXPECT_EXIT(
        {
            use_hanging_which();
            check(run("tts_available", json::object()) == timed_out, "hung");
            check(speak({{"text", "hi"}}) == timed_out, "speak");
            check(run("tts_stop", json::object()) == timed_out, "stop");
            check(calls_after_settling().empty(), "nothing of the client ran");
            use_backend();
            check(tts_available() == Result<bool>(true), "searched again");
            use_no_backend();
            check(tts_available() == Result<bool>(true), "kept");
            finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SpeechAvailability, MissingWhichCountsAsNoProgram)
{
    // Unlike a search that timed out, a `which` that cannot be found counts as an answer: false is
    // kept even after both programs are back on the path.
    EXPECT_EXIT(
        {
            use_no_which();
            check(run("tts_available", json("anything")) == CommandAnswer{.ok = true, .value = false},
                  "first");
            use_backend();
            check(tts_available() == Result<bool>(false), "cached");
            finish();
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace koriv
