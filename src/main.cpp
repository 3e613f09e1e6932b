// Start-up: the configuration on a thread of its own, then the application
// on the host, whose event loop the main thread stays in until the end.
#include <pthread.h>

#include <optional>
#include <string>

#include "commands.hpp"
#include "host/host.hpp"
#include "os_error.hpp"
#include "settings.hpp"
#include "update.hpp"

extern const unsigned char koriv_asset_index_html[];
extern const std::size_t koriv_asset_index_html_size;
extern const unsigned char koriv_window_icons_rgba[];
extern const std::size_t koriv_window_icons_rgba_size;
extern const int koriv_window_icons_rgba_dimensions[];
extern const std::size_t koriv_window_icons_rgba_count;

namespace koriv {
namespace {

// "شمارهٔ من", as its 17 bytes of UTF-8.
constexpr std::string_view window_title =
    "\xd8\xb4\xd9\x85\xd8\xa7\xd8\xb1\xd9\x87\xd9\x94\x20\xd9\x85\xd9\x86";

constexpr std::size_t configuration_stack_size = 8 * 1024 * 1024;

host::Context build_configuration()
{
    host::ContextSource source;
    source.app_config = settings::app_config;
    source.permissions = settings::permissions;
    source.capability = settings::capability;
    source.assets.emplace("/index.html",
                          host::Asset{"text/html", {koriv_asset_index_html, koriv_asset_index_html_size}});
    // The array holds two numbers for each icon, so its length is twice the count: 3 icons take 6
    // numbers.
    source.window_icons =
        host::embedded_icons({koriv_window_icons_rgba, koriv_window_icons_rgba_size},
                             {koriv_window_icons_rgba_dimensions, 2 * koriv_window_icons_rgba_count});
    return host::build_context(source);
}

// The configuration is built on a thread with an 8 MiB stack while this
// thread waits, and then handed over whole.
host::Context build_configuration_on_its_thread()
{
    std::optional<host::Context> context;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, configuration_stack_size);
    pthread_t thread;
    // pthread_create returns its error number and does not set errno, so the returned value is
    // what the message is made from.
    const int error = pthread_create(
        &thread, &attributes,
        [](void* out) -> void* {
            *static_cast<std::optional<host::Context>*>(out) = build_configuration();
            return nullptr;
        },
        &context);
    // The attributes matter only while the thread is created, so they are released before the
    // result is looked at.
    pthread_attr_destroy(&attributes);
    if (error != 0)
        host::fatal("unable to create thread with 8MiB stack: " + os_error_text(error));
    // The thread writes into an optional on this function's stack, so this function must not
    // return before the thread has ended. The join also makes that write visible here, and only
    // after it may the value be read.
    pthread_join(thread, nullptr);
    return std::move(*context);
}

// Runs as the builder's setup step, once the application exists, and passes on whatever
// create_window returns.
std::optional<std::string> set_up(host::App& app, std::string_view panel_url, std::string_view title)
{
    app.manage<UpdateSlot>();

    // Only an address that starts with "http" is parsed; anything else shows
    // the local placeholder page.
    host::WindowContent content = host::LocalPage{"index.html"};
    // Only the first four characters count, in lower case: "https" passes too, while "HTTP" shows
    // the local page. What follows them is left for url::parse to judge.
    if (panel_url.size() >= 4 && panel_url.substr(0, 4) == "http") {
        auto parsed = url::parse(panel_url);
        // A malformed address ends the start with a message and does not fall back to the local
        // page. The std::get below relies on fatal not returning, as it would throw on a parse
        // error.
        if (const auto* error = std::get_if<url::ParseError>(&parsed))
            host::fatal("invalid KORIV_PANEL_URL: " + error->what);
        content = std::get<url::Url>(std::move(parsed));
    }

    host::WindowDesc window;
    window.label = "main";
    window.content = std::move(content);
    window.title = title;
    // The window opens maximised; this is the size it goes back to when the user restores it, and
    // the minimum holds from then on.
    window.width = 1280;
    window.height = 800;
    window.min_width = 480;
    window.min_height = 360;
    window.maximized = true;
    window.answer_limit = std::chrono::seconds(settings::answer_limit_seconds);
    // Runs in the page's own world at the start of each top document, after the host's own
    // scripts.
    window.init_scripts = {std::string(settings::bridge_script)};
    return app.create_window(window);
}

} // namespace
} // namespace koriv

int main(int argc, char** argv)
{
    using namespace koriv;
    const std::string_view panel_url = settings::panel_url;
    const std::string_view title = window_title;

    // Built first: its thread has been joined by the time the builder is made, so it is not
    // running beside what follows.
    host::Context context = build_configuration_on_its_thread();

    host::Builder builder;
    builder.command_handler(handle_command);
    // The views are captured by value, but the text behind them is not copied, so that text has to
    // last until setup has run.
    builder.setup([panel_url, title](host::App& app) { return set_up(app, panel_url, title); });
    auto built = builder.build(std::move(context), argc, argv);
    // The result holds either an error text or the application. The error is dealt with here, so
    // the std::get below finds the application and hands its ownership to the host.
    if (auto* error = std::get_if<std::string>(&built))
        host::fatal("error while running koriv desktop shell: " + *error);
    host::run(std::get<std::unique_ptr<host::App>>(std::move(built)));
}
