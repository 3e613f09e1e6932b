// Parsing a page's address and matching it against the access list, as the
// host does on every command call.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "url/pattern.hpp"
#include "url/url.hpp"

namespace {

// Times parsing alone and parsing followed by matching over the same addresses, so the difference
// between the two at one index is the cost of matching. The benchmark argument picks the address,
// which also becomes the label. The last literal is split because a "c" right after \xBC would be
// read as another hex digit.
constexpr std::array<std::string_view, 4> addresses = {
    "https://app.koriv.test/app/voip?standalone=1", "https://media.eu.koriv.test/panel/index.html#call",
    "https://www.example.com/some/outside/page?ref=koriv",
    "https://www.b\xC3\xBC"
    "cher-m\xC3\xBC"
    "nchen.de/katalog?q=1", // www.bücher-münchen.de
};

// Runs during static initialization, outside any timing; a pattern that fails to compile makes
// std::get throw before main.
koriv::url::Pattern compiled(std::string_view text)
{
    return std::get<koriv::url::Pattern>(koriv::url::Pattern::compile(text));
}

// The two remote patterns of the access list, in their order.
const std::array<koriv::url::Pattern, 2> access_list = {compiled("https://app.koriv.test"),
                                                        compiled("https://*.koriv.test")};

bool admitted(std::string_view address)
{
    auto result = koriv::url::parse(address);
    // Points into result, which must therefore outlive the loop below.
    const auto* url = std::get_if<koriv::url::Url>(&result);
    if (!url) {
        return false;
    }
    // The first match ends the search, so an address matching neither pattern pays for both tests.
    for (const auto& pattern : access_list) {
        if (pattern.matches(*url)) {
            return true;
        }
    }
    return false;
}

void BM_ParseAndMatch(benchmark::State& state)
{
    std::string_view address = addresses[std::size_t(state.range(0))];
    for (auto _ : state) {
        benchmark::DoNotOptimize(admitted(address));
    }
    state.SetLabel(std::string(address));
}
// Both ends are included; the index is unchecked, so keep it within the table.
BENCHMARK(BM_ParseAndMatch)->DenseRange(0, 3);

void BM_ParseOnly(benchmark::State& state)
{
    std::string_view address = addresses[std::size_t(state.range(0))];
    for (auto _ : state) {
        auto result = koriv::url::parse(address);
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(std::string(address));
}
BENCHMARK(BM_ParseOnly)->DenseRange(0, 3);

} // namespace

BENCHMARK_MAIN();
