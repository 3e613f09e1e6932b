// Decoding one installer chunk: 1 MiB of bytes as the page sends it, our
// decoder against GLib's. Throughput counts decoded bytes.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base64.hpp"

namespace {

// Times two decoders on the same input. Each benchmark builds its text once, before its timed
// loop, then decodes the whole of it in every iteration. A result of the wrong length ends the run
// with an error; the decoded contents are not compared.
constexpr std::size_t chunk_bytes = 1 << 20;

// The deleter is a function pointer, so g_free must be passed whenever one is constructed.
template <typename T> using GlibOwned = std::unique_ptr<T, decltype(&g_free)>;

// The base64 text of a chunk of random bytes, optionally in lines of 76.
std::string encoded_chunk(bool line_breaks)
{
    // The fixed seed gives both decoders identical text on every run.
    std::mt19937 random(1);
    std::vector<guchar> bytes(chunk_bytes);
    for (auto& b : bytes) {
        b = static_cast<guchar>(random());
    }
    const GlibOwned<gchar> text(g_base64_encode(bytes.data(), bytes.size()), g_free);
    std::string encoded(text.get());
    if (line_breaks) {
        std::string broken;
        // The last line may be shorter but still gets its CR LF: 1 MiB encodes to 1398104
        // characters, so 18396 full lines and one of 8.
        for (std::size_t i = 0; i < encoded.size(); i += 76) {
            broken.append(encoded, i, 76).append("\r\n");
        }
        encoded = std::move(broken);
    }
    return encoded;
}

void BM_KorivDecode(benchmark::State& state)
{
    const std::string text = encoded_chunk(state.range(0) != 0);
    for (auto _ : state) {
        auto bytes = koriv::base64_decode(text);
        if (!bytes || bytes->size() != chunk_bytes) {
            state.SkipWithError("wrong decoding");
            break;
        }
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk_bytes));
}

void BM_GlibDecode(benchmark::State& state)
{
    const std::string text = encoded_chunk(state.range(0) != 0);
    for (auto _ : state) {
        gsize length = 0;
        // Freed at the end of each iteration, so the timing includes allocation and release.
        const GlibOwned<guchar> bytes(g_base64_decode(text.c_str(), &length), g_free);
        if (length != chunk_bytes) {
            state.SkipWithError("wrong decoding");
            break;
        }
        benchmark::DoNotOptimize(bytes.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk_bytes));
}

} // namespace

// 0 decodes one unbroken line, 1 the text with line breaks.
BENCHMARK(BM_KorivDecode)->ArgName("line_breaks")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlibDecode)->ArgName("line_breaks")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
