// Every case of the web-platform-tests URL and host-name data, run unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "url/url.hpp"

namespace {

using koriv::url::ParseError;
using koriv::url::ParseResult;
using koriv::url::Url;
using nlohmann::json;

// Inputs that cannot pass, with the reason. Empty today; a case listed here
// is still run and must still fail to be skipped.
const std::set<std::string> known_failures = {};

// The data holds lone UTF-16 surrogates, which a browser's strings carry and
// turn into U+FFFD on the way to UTF-8; JSON parsers refuse them, so they
// become U+FFFD in the text first.
std::string without_lone_surrogates(const std::string& text)
{
    auto escape_at = [&](std::size_t i) -> long {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
            return -1;
        }
        return std::strtol(text.substr(i + 2, 4).c_str(), nullptr, 16);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Both characters are taken in one step. Otherwise the second backslash of an escaped
        // backslash, followed by plain text such as uD800, would be read as the start of an
        // escape.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
            out.append(text, i, 2); // an escape of its own, such as "\\"
            i += 2;
            continue;
        }
        long unit = escape_at(i);
        if (unit < 0) {
            out += text[i++];
            continue;
        }
        // The look-ahead counts only when unit is a high surrogate. With D83D and then DE00 both
        // tests hold and all twelve characters are copied; a next of -1 fails the range test,
        // which leaves the unit lone.
        long next = escape_at(i + 6);
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(text, i, 12);
            i += 12;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Only the first unit is consumed here, so D800 D800 DC00 becomes FFFD and the next
            // round still finds the pair. Six characters replace six, so out never outgrows what
            // was reserved.
            out += "\\uFFFD";
            i += 6;
        } else {
            out.append(text, i, 6);
            i += 6;
        }
    }
    return out;
}

json load(const char* name)
{
    // A file that does not open leaves text empty, and json::parse throws on that, so missing data
    // fails the test instead of passing with no cases. KORIV_SOURCE_DIR has to be a string
    // literal, as it is joined to the path by the compiler.
    std::ifstream file(std::string(KORIV_SOURCE_DIR "/tests/unit/url/data/") + name);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return json::parse(without_lone_surrogates(text));
}

json load_cases()
{
    return load("urltestdata.json");
}

// Empty when the result is what the case expects, else what differed.
std::string check_case(const json& test)
{
    // The const operator[] does not create missing keys, so each case object must hold "input" and
    // "base"; a case without a base has null there.
    const std::string input = test["input"];
    ParseResult result;
    if (test["base"].is_null()) {
        result = koriv::url::parse(input);
    } else {
        auto base = koriv::url::parse(test["base"].get<std::string>());
        // This text is returned before "failure" is looked at, so a base that does not parse
        // cannot pass for the failure a case expects.
        if (!std::holds_alternative<Url>(base)) {
            return "base did not parse";
        }
        result = koriv::url::parse(input, std::get<Url>(base));
    }
    // The key may be absent, which means the input must parse. When failure is expected, a URL is
    // itself the difference, and no component is compared.
    if (test.value("failure", false)) {
        return std::holds_alternative<Url>(result) ? "parsed to " + std::string(std::get<Url>(result).href())
                                                   : "";
    }
    if (const auto* error = std::get_if<ParseError>(&result)) {
        return "failed: " + error->what;
    }
    const Url& url = std::get<Url>(result);
    std::string diff;
    // A key that the case lacks is not compared, so a case without "origin" accepts any origin.
    // Differences are added up, so one run shows all the components that are wrong.
    auto expect = [&](const char* name, std::string_view actual) {
        if (test.contains(name) && test[name].get<std::string>() != actual) {
            diff += std::string(name) + " is \"" + std::string(actual) + "\", expected \"" +
                    test[name].get<std::string>() + "\"; ";
        }
    };
    expect("href", url.href());
    expect("origin", url.origin());
    expect("protocol", url.protocol());
    expect("username", url.username());
    expect("password", url.password());
    expect("host", url.host());
    expect("hostname", url.hostname());
    expect("port", url.port());
    expect("pathname", url.pathname());
    expect("search", url.search());
    expect("hash", url.hash());
    return diff;
}

TEST(UrlConformance, EveryCaseOfTheWebPlatformTestsData)
{
    const json cases = load_cases();
    int total = 0, passed = 0;
    for (const auto& test : cases) {
        if (!test.is_object()) {
            continue; // a comment
        }
        ++total;
        std::string input = test["input"];
        std::string diff = check_case(test);
        // The lookup goes by input alone, so an entry covers that input with every base. Such
        // cases count in total but not in passed.
        if (known_failures.contains(input)) {
            EXPECT_FALSE(diff.empty()) << "now passes, take it off the list: " << input;
            continue;
        }
        EXPECT_EQ(diff, "") << "input: " << json(input).dump() << " base: " << test["base"].dump();
        passed += diff.empty();
    }
    // Guards against data cut short or skipped, since a loop over too few cases would report no
    // failure. The number must change together with the data file.
    EXPECT_EQ(total, 891);
    RecordProperty("passed", passed);
    std::printf("%d of %d cases pass\n", passed, total);
}

// Empty when https://<input>/x gives what the case expects, else what differed.
std::string check_host_case(const json& test, bool output_defaults_to_input)
{
    const std::string input = test["input"];
    // A missing "output" stands for the input itself only where the flag is set. Without the flag
    // the key is read unconditionally, so it must exist; null there means that the host must be
    // refused.
    json expected = test.contains("output") || !output_defaults_to_input ? test["output"] : test["input"];
    auto result = koriv::url::parse("https://" + input + "/x");
    const Url* url = std::get_if<Url>(&result);
    if (expected.is_null()) {
        return url ? "parsed to " + std::string(url->href()) : "";
    }
    if (!url) {
        return "failed: " + std::get<ParseError>(result).what;
    }
    const std::string host = expected;
    // Equal host and hostname show that no port was split off. The path check catches an input
    // that ends the host early: "a/b" would give the path "/b/x".
    if (url->host() != host || url->hostname() != host || url->pathname() != "/x" ||
        url->href() != "https://" + host + "/x") {
        return "href is " + std::string(url->href()) + ", expected host " + host;
    }
    return "";
}

TEST(UrlConformance, EveryHostNameCaseOfTheWebPlatformTestsData)
{
    struct File {
        const char* name;
        int cases;
        bool output_defaults_to_input;
    };
    // The counts leave out the entries skipped below. A file added here needs its own count, and
    // the flag set if its cases may omit "output".
    for (const File& file : {File{"toascii.json", 87, true}, File{"IdnaTestV2.json", 2670, false},
                             File{"IdnaTestV2-removed.json", 20, false}}) {
        int total = 0, passed = 0;
        for (const auto& test : load(file.name)) {
            if (!test.is_object() || test["input"] == "") {
                continue; // a comment, or the empty input that a URL cannot hold
            }
            ++total;
            std::string diff = check_host_case(test, file.output_defaults_to_input);
            EXPECT_EQ(diff, "") << file.name << " input: " << test["input"].dump();
            passed += diff.empty();
        }
        EXPECT_EQ(total, file.cases) << file.name;
        std::printf("%s: %d of %d cases pass\n", file.name, passed, total);
    }
}

} // namespace
