// The host layer in a real window under Xvfb: our local content, the page's
// invoke function and events, init scripts, and the access check. Each test
// runs the application in a child process, since the event loop ends the
// process it runs in.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/host.hpp"
#include "xvfb.hpp"

// The dimensions array holds two numbers for each icon counted, which is why test_context passes a
// span of twice the count.
extern const unsigned char koriv_window_icons_rgba[];
extern const std::size_t koriv_window_icons_rgba_size;
extern const int koriv_window_icons_rgba_dimensions[];
extern const std::size_t koriv_window_icons_rgba_count;

// GTK and WebKit keep caches to the end of the process; leaks of ours would
// show in the unit tests, which have no toolkit.
extern "C" const char* __asan_default_options()
{
    // AddressSanitizer looks this function up by its name at start-up, hence the C linkage. In a
    // build without the sanitizer nothing calls it.
    return "detect_leaks=0";
}

namespace koriv::host {

// The assets are stored compressed (brotli.cpp).
std::vector<std::uint8_t> brotli(const std::string& text);

namespace {

using nlohmann::json;

// Gathers its findings in one object and sends them with "record" as the last step, which also
// lets the application exit. rejection() turns a refused call into its error value, so a refusal
// can be compared like any other result. The lone surrogate at the end of big has no UTF-8 form
// and is expected back as U+FFFD. The pauses give an event time to arrive after the answer to
// "emit"; the second emit follows stop(), so a listener still active would add a second entry to
// the events.
const std::string test_page = R"(<!DOCTYPE html>
<meta charset="utf-8">
<script>
const host = window.__KORIV_HOST__;
const results = { initScriptRanFirst: window.__INIT_RUNS__ === 1 };
const rejection = (promise) => promise.then(() => 'resolved', (error) => error);
const pause = () => new Promise((resolve) => setTimeout(resolve, 300));
(async () => {
  results.appName = await host.core.invoke('app_name');
  results.appVersion = await host.core.invoke('app_version');
  results.appIdentifier = await host.core.invoke('app_identifier');
  results.unknown = await rejection(host.core.invoke('nope', {}));
  results.refused = await rejection(host.core.invoke('remote_only', {}));
  results.echo = await host.core.invoke('echo', { text: 'سلام', n: 18446744073709551615 });
  results.bytes = await host.core.invoke('echo', new Uint8Array([0, 1, 255]));
  // Long strings take a path of their own beside the JSON text.
  const big = 'سلام'.repeat(20000) + '\uD83D';
  const echoed = await host.core.invoke('echo', { big, small: 'x', nested: { big } });
  results.longStrings = [echoed.big === big.slice(0, -1) + '\uFFFD', echoed.nested.big === echoed.big,
                         echoed.small === 'x', Object.keys(echoed).sort().join()];
  // Several of the relay's pieces, with a character outside the BMP across the
  // first cut and a NUL.
  const pieces = 'a'.repeat((1 << 21) - 1) + '\u{1F600}' + 'سلام'.repeat(600000) + '\0z';
  results.pieces = (await host.core.invoke('echo', { pieces })).pieces === pieces;
  results.failure = await rejection(host.core.invoke('fail', {}));
  const seen = [];
  const stop = host.event.listen('test://ping', (event) => seen.push(JSON.stringify(event)));
  await host.core.invoke('emit', {});
  await pause();
  stop();
  await host.core.invoke('emit', {});
  await pause();
  results.events = seen;
  results.missingStatus = (await fetch('/missing.html')).status;
  results.indexType = (await fetch('/index.html')).headers.get('content-type');
  results.frame = await new Promise((resolve) => {
    window.addEventListener('message', (event) => resolve(event.data));
    const frame = document.createElement('iframe');
    frame.src = '/frame.html';
    document.body.appendChild(frame);
  });
  await host.core.invoke('record', results);
})();
</script>
)";

// Shown in a window of another label: only commands admitted for every
// window answer there.
const std::string other_window_page = R"(<!DOCTYPE html>
<script>
const host = window.__KORIV_HOST__;
const rejection = (promise) => promise.then(() => 'resolved', (error) => error);
(async () => {
  const results = { echo: await rejection(host.core.invoke('echo', {})),
                    appName: await rejection(host.core.invoke('app_name')) };
  await host.core.invoke('record', results);
})();
</script>
)";

// Shown in two windows of different labels at once: each window keeps its
// own answers however their calls interleave.
const std::string shared_page = R"(<!DOCTYPE html>
<script>
const host = window.__KORIV_HOST__;
(async () => {
  const answers = new Set();
  for (let i = 0; i < 50; i++)
    answers.add(await host.core.invoke('app_name').then(() => 'resolved', (error) => error));
  await host.core.invoke('record', { label: window.__LABEL__, answers: [...answers] });
})();
</script>
)";

// Registers shared state after the set-up step, which stops the program.
const std::string late_state_page = R"(<!DOCTYPE html>
<script>
(async () => {
  await window.__KORIV_HOST__.core.invoke('manage_late');
  await window.__KORIV_HOST__.core.invoke('record', {});
})();
</script>
)";

// Reports the types of the host object and of the init script's counter as seen inside a frame.
// The main page passes the answer on, and "undefined" for both shows that neither reaches frames.
const std::string frame_page = R"(<!DOCTYPE html>
<script>
parent.postMessage({ host: typeof window.__KORIV_HOST__, initScript: typeof window.__INIT_RUNS__ }, '*');
</script>
)";

// The arguments with the long strings put back, each read in its pieces.
json echoed(json args, const LongStrings& strings)
{
    for (const auto& [name, text] : strings) {
        std::string joined;
        text->each_piece([&](std::string_view piece) {
            joined.append(piece);
            return true;
        });
        // When the two ways of reading disagree, the page gets this text in place of its own
        // string, so its comparison fails and the test shows it.
        args[name] = joined == text->whole() ? joined : "read whole, it differs";
    }
    return args;
}

// Lists the label "main" and no address pattern. The "remote_only" entry in test_context is the
// counterpart, with false and a pattern.
AccessEntry local_main()
{
    return {true, std::nullopt, {url::WindowGlob::compile("main")}};
}

Context test_context()
{
    // Static, so the compressed bytes live to the end of the process however an Asset refers to
    // them, and a page is compressed once even if the context is built again.
    static const auto index = brotli(test_page);
    static const auto frame = brotli(frame_page);
    static const auto other = brotli(other_window_page);
    static const auto shared = brotli(shared_page);
    static const auto late_state = brotli(late_state_page);
    Context context;
    // Field by field: from a braced temporary GCC 12 warns falsely
    // (-Wmaybe-uninitialized) at -O3.
    context.identity.product_name = "Koriv-voip";
    context.identity.version = "1.0.0";
    context.identity.identifier = "io.koriv.desktop.voip";
    context.window_icons =
        embedded_icons({koriv_window_icons_rgba, koriv_window_icons_rgba_size},
                       {koriv_window_icons_rgba_dimensions, 2 * koriv_window_icons_rgba_count});
    context.assets.emplace("/index.html", Asset{"text/html", index});
    context.assets.emplace("/frame.html", Asset{"text/html", frame});
    context.assets.emplace("/other.html", Asset{"text/html", other});
    context.assets.emplace("/shared.html", Asset{"text/html", shared});
    context.assets.emplace("/late.html", Asset{"text/html", late_state});
    // "nope" is left out on purpose: the test page calls it to see how a command without an entry
    // is answered.
    for (const char* command :
         {"app_name", "app_version", "app_identifier", "echo", "emit", "fail", "manage_late"})
        context.access.allowed[command].push_back(local_main());
    // Open to every label, because a window that is refused everything else must still be able to
    // report, and the application exits only after the reports.
    context.access.allowed["record"].push_back({true, std::nullopt, {url::WindowGlob::compile("*")}});
    // The label of this entry fits the main window but the address does not, so a refusal there
    // must come from the address. std::get would throw if the pattern failed to compile.
    auto pattern = url::Pattern::compile("https://example.test");
    context.access.allowed["remote_only"].push_back(
        {false, std::get<url::Pattern>(std::move(pattern)), {url::WindowGlob::compile("main")}});
    return context;
}

// Runs the application with these windows (label, page) in a child; returns
// what their pages recorded, one value each, and the child's wait status.
std::pair<std::vector<json>, int> run_test_pages(std::vector<std::pair<std::string, std::string>> windows)
{
    // The web engine keeps its data under the XDG folders: ours, for the test only.
    char home_template[] = "/tmp/koriv-host-test-XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array
    // and not a string literal.
    const std::filesystem::path home = mkdtemp(home_template);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The fork comes before any toolkit work here, so each run starts the toolkit afresh in its
    // own child. The pipe made above is the way back for the records.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Set before the application is built, so that the web engine finds these folders from its
        // start.
        for (const char* folder : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            setenv(folder, (home / folder).c_str(), 1);
        const int out = fds[1];
        const std::size_t windows_open = windows.size();
        Builder builder;
        // The lambda is mutable because it keeps the count of records in its own capture. The
        // payload is either JSON or raw bytes, so args is null for bytes; "echo" tests for bytes
        // first, and "record" relies on its pages sending JSON.
        builder.command_handler([out, windows_open, recorded = std::size_t{0}](Invocation& call) mutable {
            const json* args = std::get_if<json>(&call.payload());
            if (call.name() == "echo") {
                if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload()))
                    call.resolve(json({{"bytes", *bytes}}));
                else
                    call.resolve(echoed(*args, call.long_strings()));
            } else if (call.name() == "fail") {
                call.reject("it failed");
            } else if (call.name() == "emit") {
                // ordered_json keeps "b" before "a", where plain json would sort the keys, so the
                // test can check that payload order survives. The state read here is 2, the first
                // value registered in the set-up step.
                call.app().emit("test://ping",
                                nlohmann::ordered_json{{"b", 1}, {"a", call.app().state<int>()}});
                call.resolve(nullptr);
            } else if (call.name() == "manage_late") {
                // This is expected to abort the process. If it returned instead, the page would go
                // on to "record" and the child would exit normally, which the test tells apart.
                call.app().manage<double>(1.0);
                call.resolve(nullptr);
            } else if (call.name() == "record") {
                // dump() escapes line breaks inside strings, so the newline added here is a sure
                // end of a record for the parent to split at.
                const std::string text = args->dump() + "\n";
                EXPECT_EQ(write(out, text.data(), text.size()), ssize_t(text.size()));
                call.resolve(nullptr);
                // Exits once there are as many records as windows: with two windows the first
                // record leaves the count at 1 and the second ends the run. The code 7 tells this
                // planned exit from the usual 0 or 1.
                if (++recorded == windows_open)
                    call.app().request_exit(7);
            } else {
                // Leaves the command to the host. app_name and its kin have no branch above, yet
                // the page gets answers for them.
                return false;
            }
            return true;
        });
        // Captures the windows by value, so the step does not depend on the local variable. An
        // error from a window is handed back at once, and no further window is created.
        builder.setup([windows](App& app) -> std::optional<std::string> {
            app.manage<int>(2);
            app.manage<int>(3); // a second value of a type is discarded
            for (const auto& [label, page] : windows) {
                WindowDesc desc;
                desc.label = label;
                desc.content = LocalPage{page};
                desc.title = "host test";
                // A counter and not a flag: the page expects exactly 1, so a script run twice
                // shows up as well as one not run. The label lets a page shared by two windows say
                // which one it is in.
                desc.init_scripts = {"window.__INIT_RUNS__ = (window.__INIT_RUNS__ || 0) + 1;",
                                     "window.__LABEL__ = '" + label + "';"};
                if (auto error = app.create_window(desc))
                    return error;
            }
            return std::nullopt;
        });
        int argc = 1;
        char name[] = "host_test";
        // Laid out like the arguments of main: one writable name and a null pointer at the end,
        // which argc does not count.
        char* args[] = {name, nullptr};
        char** argv = args;
        auto built = builder.build(test_context(), argc, argv);
        // The child ends inside this call and does not reach the parent's half below.
        run(std::get<std::unique_ptr<App>>(std::move(built)));
    }
    // The parent must drop its copy of the write end, or the read loop would wait for an end of
    // file that cannot come.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child. The other way round, a child blocked on a
    // full pipe and a parent waiting for it to exit would hold each other up.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Removed after the wait, since the child uses the folder while it runs.
    std::filesystem::remove_all(home);
    std::vector<json> records;
    // Takes one record per newline; a tail without one is dropped. With exceptions turned off, a
    // malformed line becomes a discarded value instead of ending the test with a throw.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        records.push_back(json::parse(text.substr(start, end - start), nullptr, false));
    return {records, status};
}

// For tests with one window. Without a record the result is a null value, so a child that died
// early still leads to a readable failure.
std::pair<json, int> run_test_page(std::string label, std::string page)
{
    auto [records, status] = run_test_pages({{std::move(label), std::move(page)}});
    return {records.empty() ? json() : records.front(), status};
}

TEST(Host, LocalPageTalksToTheNativeSide)
{
    // Declared first, so the display outlasts the child, which run_test_page waits for.
    test::Xvfb display;
    auto [results, status] = run_test_page("main", "index.html");
    // An exit code has meaning only after a normal exit, so this is asserted before the code is
    // read; the raw status is printed if a signal ended the child.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    ASSERT_TRUE(results.is_object()) << "the page recorded nothing";

    EXPECT_EQ(results["initScriptRanFirst"], true);
    EXPECT_EQ(results["appName"], "Koriv-voip");
    EXPECT_EQ(results["appVersion"], "1.0.0");
    EXPECT_EQ(results["appIdentifier"], "io.koriv.desktop.voip");
    // Two different refusals: "nope" has no access entry and no handler, while "remote_only" has
    // an entry that does not fit a local page.
    EXPECT_EQ(results["unknown"], "Command nope not found");
    EXPECT_EQ(results["refused"], "Command remote_only not allowed on this page");
    EXPECT_EQ(results["echo"]["text"], "سلام");
    // The page sent a byte array and the handler saw raw bytes; they return as JSON numbers
    // because the handler wraps them in an object.
    EXPECT_EQ(results["bytes"], json({{"bytes", {0, 1, 255}}}));
    // The first three are comparisons made in the page. The last is the sorted list of keys, which
    // shows that no helper key is left in the object.
    EXPECT_EQ(results["longStrings"], json({true, true, true, "big,nested,small"}));
    EXPECT_EQ(results["pieces"], true);
    EXPECT_EQ(results["failure"], "it failed");
    // Delivered once while listening, in payload order, and not after the unlisten.
    EXPECT_EQ(results["events"], json::array({R"({"name":"test://ping","payload":{"b":1,"a":2}})"}));
    EXPECT_EQ(results["missingStatus"], 404);
    EXPECT_EQ(results["indexType"], "text/html");
    EXPECT_EQ(results["frame"], json({{"host", "undefined"}, {"initScript", "undefined"}}));
}

} // namespace
} // namespace koriv::host

namespace koriv::host {
namespace {

// Both windows make 50 calls to the same command at the same time, and the page keeps the answers
// in a set. One element therefore means that all 50 agreed; an answer meant for the other window
// would add a second.
TEST(Host, TwoWindowsOnOnePageAreJudgedEachByItsOwnLabel)
{
    test::Xvfb display;
    auto [records, status] = run_test_pages({{"main", "shared.html"}, {"second", "shared.html"}});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // Keyed by label because the two windows may record in either order.
    std::map<std::string, json> by_label;
    for (const json& record : records)
        by_label[record.value("label", "")] = record["answers"];
    EXPECT_EQ(by_label["main"], json({"resolved"}));
    EXPECT_EQ(by_label["second"], json({"Command app_name not allowed on this page"}));
}

// Any thread may read shared state without a lock because none is
// registered once the set-up step is over.
TEST(Host, SharedStateRegisteredAfterTheSetUpStepStopsTheProgram)
{
    test::Xvfb display;
    auto [results, status] = run_test_page("main", "late.html");
    // A registration that went through would end in a normal exit with 7, so asking for a signal
    // first separates that case from an abort.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

// "echo" is answered by the test's handler and "app_name" by the host itself, so both kinds of
// command are shown to pass the same check. The refusals can be reported because "record" admits
// every label.
TEST(Host, WindowsOfOtherLabelsGetOnlyWhatIsAdmittedForThem)
{
    test::Xvfb display;
    auto [results, status] = run_test_page("second", "other.html");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(results, json({{"echo", "Command echo not allowed on this page"},
                             {"appName", "Command app_name not allowed on this page"}}));
}

} // namespace
} // namespace koriv::host
