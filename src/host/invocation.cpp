// The parts of the host that need no toolkit: a command call and the fatal
// stop. Kept apart so that code without a display (fuzzing, unit tests) links.
#include <cstdio>
#include <cstdlib>

#include "host/host.hpp"

namespace koriv::host {

Invocation::Invocation(App& app, std::string name, Payload payload, Answer answer)
    : app_(app), name_(std::move(name)), payload_(std::move(payload)), answer_(std::move(answer))
{
}

void Invocation::resolve(const nlohmann::json& value)
{
    answer_(true, value);
}

void Invocation::reject(const nlohmann::json& value)
{
    answer_(false, value);
}

void fatal(std::string_view message)
{
    std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

} // namespace koriv::host
