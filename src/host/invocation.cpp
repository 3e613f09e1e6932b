// The parts of the host that need no toolkit: a command call and the fatal
// stop, so that code without a display (unit tests, fuzzing) links.
#include <cstdio>
#include <cstdlib>

#include "host/host.hpp"

namespace koriv::host {

Invocation::Invocation(App& app, std::string name, Payload payload, LongStrings strings, Answer answer)
    : app_(&app), name_(std::move(name)), payload_(std::move(payload)), strings_(std::move(strings)),
      answer_(std::move(answer))
{
}

Invocation::Invocation(Invocation&& other) noexcept
    : app_(other.app_), name_(std::move(other.name_)), payload_(std::move(other.payload_)),
      strings_(std::move(other.strings_)), answer_(std::exchange(other.answer_, nullptr))
{
}

void Invocation::own_long_strings()
{
    for (auto& [name, text] : strings_) {
        // Joined straight into the copy: whole() would join them once more.
        std::string copy;
        text->each_piece([&](std::string_view piece) {
            copy.append(piece);
            return true;
        });
        text = std::make_unique<OwnedText>(std::move(copy));
    }
}

Invocation::~Invocation()
{
    if (open())
        settle(false, "command " + name_ + " was dropped unanswered");
}

void Invocation::resolve(const nlohmann::json& value)
{
    settle(true, value);
}

void Invocation::reject(const nlohmann::json& value)
{
    settle(false, value);
}

void Invocation::settle(bool ok, const nlohmann::json& value)
{
    if (!open())
        fatal("command " + name_ + " answered twice, or after it was handed on");
    Answer answer = std::exchange(answer_, nullptr);
    answer(ok, value);
}

void fatal(std::string_view message)
{
    std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

} // namespace koriv::host
