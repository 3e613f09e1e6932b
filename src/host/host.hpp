// The web-view host: what the program can ask of GTK and WebKitGTK, and nothing
// more. Nothing in this header names a GTK or WebKit type.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/context.hpp"
#include "text_pieces.hpp"
#include "url/url.hpp"

namespace koriv::host {

class App;

// The arguments of a command call: the JSON value the page passed, or the raw
// bytes of an ArrayBuffer or typed array.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The long string arguments of a call, by name: top-level members of its JSON
// object that the page sent beside the JSON text. They take the place of any
// member of the same name there. They are read from the engine, on the main
// thread only; what a command needs of them later it reads before it keeps
// the call.
using LongStrings = std::vector<std::pair<std::string, std::unique_ptr<const TextPieces>>>;

inline const LongStrings& no_long_strings()
{
    static const LongStrings none;
    return none;
}

// One command call from a page, already admitted by the access check. A
// command answers it before its handler returns, or keeps it (moves it away)
// and answers later, from any thread. The host delivers the answer on the main
// thread, and drops it when the calling document has gone meanwhile.
class Invocation {
public:
    using Answer = std::function<void(bool ok, const nlohmann::json& value)>;

    Invocation(App& app, std::string name, Payload payload, LongStrings strings, Answer answer);
    Invocation(Invocation&& other) noexcept;
    Invocation& operator=(Invocation&&) = delete;
    // A kept call that is dropped unanswered is rejected, so that no page
    // waits for it for ever.
    ~Invocation();

    App& app() const { return *app_; }
    const std::string& name() const { return name_; }
    const Payload& payload() const { return payload_; }
    const LongStrings& long_strings() const { return strings_; }
    // Replaces the long strings by copies of their own, which any thread may
    // read: for a call that is kept beyond its handler. Main thread only.
    void own_long_strings();

    // Exactly one of these must be called, once.
    void resolve(const nlohmann::json& value);
    void reject(const nlohmann::json& value);

    // Not answered yet, and not moved away.
    bool open() const { return static_cast<bool>(answer_); }

private:
    void settle(bool ok, const nlohmann::json& value);

    App* app_;
    std::string name_;
    Payload payload_;
    LongStrings strings_;
    Answer answer_;
};

// Returns false when it does not know the command; the host then rejects the
// call with "Command {name} not found" (a long name cut short).
using CommandHandler = std::function<bool(Invocation&)>;

// Returns an error text to stop the program, or nothing on success.
using SetupStep = std::function<std::optional<std::string>(App&)>;

struct LocalPage {
    std::string path; // "index.html"
};

using WindowContent = std::variant<url::Url, LocalPage>;

struct WindowDesc {
    std::string label;
    WindowContent content;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool maximized = false;
    // How long a server may take to answer the top document before the
    // window shows that it cannot be reached.
    std::chrono::milliseconds answer_limit = std::chrono::seconds(30);
    // Run at document start, top frame only, in the page's own script world.
    std::vector<std::string> init_scripts;
};

class App {
public:
    virtual ~App() = default;

    // The application lives until the process ends; the reference stays valid
    // on any thread.

    // Typed shared state: the first value registered for a type wins; later
    // ones are discarded. Registered in the set-up step only (a later one is
    // a fatal stop), so that any thread may read it afterwards, without a lock.
    template <typename T, typename... Args> void manage(Args&&... args)
    {
        manage_erased(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
    }
    template <typename T> T& state() { return *static_cast<T*>(state_erased(typeid(T))); }

    // Creates a window with a web view. Main thread only.
    virtual std::optional<std::string> create_window(const WindowDesc& desc) = 0;

    // Sends an event to every page of every window, its payload members in
    // the order given. Main thread only.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

    // Asks the event loop to end with this status. Safe from any thread; false
    // when the loop can no longer take the request.
    virtual bool request_exit(int status) = 0;

    // Runs the job on the host's background thread, after every job handed
    // over before it: for commands that wait (for a child program, say),
    // which must not hold up the window. Jobs not begun when the application
    // ends are dropped. Safe from any thread.
    virtual void run_in_background(std::function<void()> job) = 0;

    // No background job is waiting or running, and no answer is still on its
    // way back to the main thread: an answer given now comes after all of
    // theirs. Main thread only.
    virtual bool background_settled() = 0;

    // What the host does before the process exits (closes its windows).
    virtual void cleanup_before_exit() = 0;

    virtual const Context& context() const = 0;

protected:
    virtual void manage_erased(std::type_index type, std::shared_ptr<void> value) = 0;
    virtual void* state_erased(std::type_index type) = 0;
};

class Builder {
public:
    Builder& command_handler(CommandHandler handler);
    Builder& setup(SetupStep step);

    // Initialises the toolkit with the process's arguments (its standard
    // options only) and creates the application; an error text on failure.
    // A toolkit that cannot start is a fatal stop.
    std::variant<std::unique_ptr<App>, std::string> build(Context context, int& argc, char**& argv);

private:
    CommandHandler handler_;
    SetupStep setup_;
};

// Runs the event loop on this thread and exits the process with its status.
// The application is never destroyed, so threads may keep using it to the
// end. It must be the one that Builder::build made.
[[noreturn]] void run(std::unique_ptr<App> app);

// Writes the message to standard error and aborts the process.
[[noreturn]] void fatal(std::string_view message);

} // namespace koriv::host
