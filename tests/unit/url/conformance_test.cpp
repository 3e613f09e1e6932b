// Every case of the web-platform-tests URL data, run unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "url/url.hpp"

namespace {

using koriv::url::ParseError;
using koriv::url::ParseResult;
using koriv::url::Url;
using nlohmann::json;

// Inputs that cannot pass with the installed libidn2, with the reason. Empty
// today; a case listed here is still run and must still fail to be skipped.
const std::set<std::string> known_failures = {};

json load_cases()
{
    std::ifstream file(KORIV_SOURCE_DIR "/tests/unit/url/data/urltestdata.json");
    return json::parse(file);
}

// Empty when the result is what the case expects, else what differed.
std::string check_case(const json& test)
{
    const std::string input = test["input"];
    ParseResult result;
    if (test["base"].is_null()) {
        result = koriv::url::parse(input);
    } else {
        auto base = koriv::url::parse(test["base"].get<std::string>());
        if (!std::holds_alternative<Url>(base)) {
            return "base did not parse";
        }
        result = koriv::url::parse(input, std::get<Url>(base));
    }
    if (test.value("failure", false)) {
        return std::holds_alternative<Url>(result) ? "parsed to " + std::string(std::get<Url>(result).href())
                                                   : "";
    }
    if (const auto* error = std::get_if<ParseError>(&result)) {
        return "failed: " + error->what;
    }
    const Url& url = std::get<Url>(result);
    std::string diff;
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
        if (known_failures.contains(input)) {
            EXPECT_FALSE(diff.empty()) << "now passes, take it off the list: " << input;
            continue;
        }
        EXPECT_EQ(diff, "") << "input: " << json(input).dump() << " base: " << test["base"].dump();
        passed += diff.empty();
    }
    EXPECT_EQ(total, 891);
    RecordProperty("passed", passed);
    std::printf("%d of %d cases pass\n", passed, total);
}

} // namespace
