// The application: GTK's application object, the event loop, shared state,
// and the path of every command call from a page to the command handler.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/channel/call.hpp"
#include "host/channel/names.hpp"
#include "host/child_processes.hpp"
#include "host/default_commands.hpp"
#include "host/host.hpp"
#include "host/local_content.hpp"
#include "host/softphone/page_defaults.hpp"
#include "host/threads.hpp"
#include "host/web_context.hpp"
#include "host/web_process_libraries.hpp"
#include "host/window.hpp"
#include "url/utf8.hpp"

namespace koriv::host {

using nlohmann::json;

namespace {

// How long the end waits for the engine's processes and the job in progress.
constexpr std::chrono::seconds end_limit{10};

// Whether this process has a child that has not ended (reaped or not).
bool children_running()
{
    return std::ranges::any_of(child_processes(), [](const ChildProcess& child) { return !child.ended; });
}

// What the toolkit looked for, for the message when it finds no display.
// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
// "…" + std::string at -O2 and above.
std::string displays_looked_for()
{
    std::string found;
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        if (!found.empty())
            found += ", ";
        found += name;
        if (const char* value = g_getenv(name)) {
            found += "=\"";
            found += value;
            found += '"';
        } else {
            found += " is not set";
        }
    }
    // The user's choice of toolkit backend narrows what was tried.
    if (const char* backend = g_getenv("GDK_BACKEND")) {
        found += ", GDK_BACKEND=\"";
        found += backend;
        found += '"';
    }
    return found;
}

// Refusals name the command the page asked for, cut short: the name is the
// page's, of any length.
std::string command_not_found(std::string_view name)
{
    return "Command " + url::shortened(name) + " not found";
}

std::string command_not_allowed(std::string_view name)
{
    return "Command " + url::shortened(name) + " not allowed on this page";
}

} // namespace

class Application final : public App {
public:
    Application(Context context, CommandHandler handler, SetupStep setup)
        : context_(std::move(context)), handler_(std::move(handler)), setup_(std::move(setup)),
          // No identifier: every start is a process of its own.
          gtk_application_(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE)),
          // Our own web context, with our local content, before any web view exists.
          web_context_(create_web_context(context_)), main_thread_(std::this_thread::get_id()),
          main_thread_work_(main_thread_)
    {
        g_signal_connect(gtk_application_.get(), "activate", G_CALLBACK(on_application_activate), this);
        // The name the desktop shows for us, in notifications among others.
        g_set_application_name(context_.identity.product_name.c_str());
        grant_notifications_at_start(web_context_.get(), notification_origins_);
    }

    std::optional<std::string> register_application()
    {
        GError* error = nullptr;
        if (!g_application_register(G_APPLICATION(gtk_application_.get()), nullptr, &error)) {
            std::string message = error->message;
            g_error_free(error);
            return message;
        }
        return std::nullopt;
    }

    [[noreturn]] void run()
    {
        // The end of a desktop session, or a user's Ctrl+C: the loop ends as
        // if the window were closed, so the engine can write what it holds.
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            g_unix_signal_add(signal, on_quit_signal, gtk_application_.get());
        loop_running_ = true;
        const int status = g_application_run(G_APPLICATION(gtk_application_.get()), 0, nullptr);
        loop_running_ = false;
        end_cleanly();
        std::exit(exit_requested_ ? exit_status_.load() : status);
    }

    std::optional<std::string> create_window(const WindowDesc& desc) override
    {
        // The web process may start with the window's first load.
        const std::string address = content_address(desc.content);
        if (admitted_page(context_.access, desc.label, address))
            notification_origins_.push_back(origin_of(address));
        windows_.push_back(std::make_unique<Window>(
            gtk_application_.get(), web_context_.get(), desc, context_.window_icons, context_.access,
            [this](const Window& window, const Window::Call& call, std::shared_ptr<Window::Reply> reply) {
                answer_call(window, call, std::move(reply));
            }));
        return std::nullopt;
    }

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override
    {
        nlohmann::ordered_json message = {{"name", event}, {"payload", payload}};
        const std::string detail = json(message.dump(-1, ' ', false, json::error_handler_t::replace)).dump();
        const std::string script = "document.dispatchEvent(new CustomEvent('" + std::string(host_event) +
                                   "', {detail: " + detail + "}));";
        for (const auto& window : windows_)
            window->run_host_script(script);
    }

    bool request_exit(int status) override
    {
        if (!loop_running_)
            return false;
        exit_status_ = status;
        exit_requested_ = true;
        g_main_context_invoke(nullptr, on_exit_requested, gtk_application_.get());
        return true;
    }

    void cleanup_before_exit() override
    {
        // Windows belong to the main thread; from elsewhere only the streams are flushed.
        if (std::this_thread::get_id() == main_thread_)
            for (const auto& window : windows_)
                window->close();
        std::fflush(nullptr);
    }

    void run_in_background(std::function<void()> job) override { background_.post(std::move(job)); }

    // The lane first: a job that ends hands its answer over before the lane
    // counts as empty.
    bool background_settled() override { return background_.empty() && main_thread_work_.empty(); }

    const Context& context() const override { return context_; }

protected:
    void manage_erased(std::type_index type, std::shared_ptr<void> value) override
    {
        if (!in_setup_)
            fatal(std::string("shared state of type ") + type.name() + " registered outside the set-up step");
        state_.try_emplace(type, std::move(value));
    }

    void* state_erased(std::type_index type) override
    {
        auto it = state_.find(type);
        if (it == state_.end())
            fatal(std::string("no shared state of type ") + type.name());
        return it->second.get();
    }

private:
    static void on_application_activate(GApplication*, gpointer self_pointer)
    {
        auto* self = static_cast<Application*>(self_pointer);
        if (!self->setup_)
            return;
        // The set-up step runs once; the configuration declares no windows of its own.
        SetupStep setup = std::move(self->setup_);
        self->setup_ = nullptr;
        self->in_setup_ = true;
        auto error = setup(*self);
        self->in_setup_ = false;
        if (error)
            fatal("Failed to setup app: " + *error);
    }

    // The windows close and jobs not begun are dropped; the engine's
    // processes then get the time to write what they hold and end, and the
    // job in progress to finish, so that nothing of ours outlives us.
    void end_cleanly()
    {
        cleanup_before_exit();
        background_.stop();
        web_context_ = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + end_limit;
        while ((children_running() || !background_.empty()) && std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(10'000);
        }
    }

    static gboolean on_quit_signal(gpointer application)
    {
        g_application_quit(G_APPLICATION(application));
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_exit_requested(gpointer application)
    {
        g_application_quit(G_APPLICATION(application));
        return G_SOURCE_REMOVE;
    }

    void answer_call(const Window& window, const Window::Call& message, std::shared_ptr<Window::Reply> reply)
    {
        Verdicts& verdicts = verdicts_for(window, message.page());
        if (!verdicts.address || !verdicts.admits_any)
            return reply->send(refuse_unadmitted(message.text()));

        auto read = read_call(message.text());
        if (auto* refusal = std::get_if<CallRefusal>(&read))
            return reply->send(answer_text(refusal->id, false, refusal->text));
        auto& call = std::get<CallEnvelope>(read);
        const std::string& name = call.name;
        if (!context_.access.knows(name))
            return reply->send(answer_text(call.id, false, command_not_found(name)));
        if (!admits(verdicts, name))
            return reply->send(answer_text(call.id, false, command_not_allowed(name)));

        if (auto value = answer_default_command(name, context_))
            return reply->send(answer_text(call.id, true, *value));

        LongStrings strings = message.take_strings();
        std::optional<Payload> payload = call_payload(call, strings);
        if (!payload)
            return reply->send(answer_text(call.id, false, "invalid command call"));

        // The answer may come later and from another thread; the reply is
        // handed on, so that it is let go of on the main thread.
        Invocation invocation(
            *this, name, std::move(*payload), std::move(strings),
            [this, reply, id = call.id](bool ok, const json& value) mutable {
                main_thread_work_.post(
                    [reply = std::move(reply), text = answer_text(id, ok, value)] { reply->send(text); });
            });
        const bool handled = handler_ && handler_(invocation);
        if (!handled && invocation.open())
            invocation.reject(command_not_found(name));
    }

    // The access check's findings for the document that called last: its
    // address parsed once, and each command's verdict once it is asked for.
    // The access list never changes, so they hold while calls come from the
    // same window and address; a call from anywhere else starts them over.
    struct Verdicts {
        std::string label, page;
        std::optional<url::Url> address; // none: not a valid address
        bool local = false;
        bool admits_any = false;
        std::map<std::string, bool, std::less<>> commands; // known commands only
    };

    Verdicts& verdicts_for(const Window& window, std::string_view page)
    {
        if (verdicts_ && verdicts_->label == window.label() && verdicts_->page == page)
            return *verdicts_;
        // From a value: clang does not yet see Verdicts as default-constructible
        // here, inside the class that holds it (its members have initializers).
        Verdicts& verdicts = verdicts_.emplace(Verdicts{});
        verdicts.label = window.label();
        verdicts.page = page;
        auto parsed = url::parse(page);
        if (auto* address = std::get_if<url::Url>(&parsed)) {
            verdicts.address = std::move(*address);
            verdicts.local = is_local_address(*verdicts.address);
            verdicts.admits_any =
                context_.access.admits_any(verdicts.label, *verdicts.address, verdicts.local);
        }
        return verdicts;
    }

    bool admits(Verdicts& verdicts, const std::string& name) const
    {
        auto it = verdicts.commands.find(name);
        if (it == verdicts.commands.end()) {
            const bool admitted =
                context_.access.admits(name, verdicts.label, *verdicts.address, verdicts.local);
            it = verdicts.commands.emplace(name, admitted).first;
        }
        return it->second;
    }

    // A page that may call nothing: the call's head names the command, the
    // rest of the text and the long strings are never read.
    std::string refuse_unadmitted(std::string_view text) const
    {
        auto head = read_call_head(text);
        if (auto* refusal = std::get_if<CallRefusal>(&head))
            return answer_text(refusal->id, false, refusal->text);
        const auto& [id, name] = std::get<CallHead>(head);
        return answer_text(id, false,
                           context_.access.knows(name) ? command_not_allowed(name) : command_not_found(name));
    }

    Context context_;
    CommandHandler handler_;
    SetupStep setup_;
    GObjectPtr<GtkApplication> gtk_application_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::thread::id main_thread_;
    MainThreadQueue main_thread_work_;
    BackgroundLane background_;
    std::map<std::type_index, std::shared_ptr<void>> state_; // written in the set-up step only
    bool in_setup_ = false;
    std::vector<std::unique_ptr<Window>> windows_;
    std::optional<Verdicts> verdicts_;
    std::vector<std::string> notification_origins_; // admitted origins the windows open on
    std::atomic<bool> loop_running_{false};
    std::atomic<bool> exit_requested_{false};
    std::atomic<int> exit_status_{0};
};

Builder& Builder::command_handler(CommandHandler handler)
{
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupStep step)
{
    setup_ = std::move(step);
    return *this;
}

std::variant<std::unique_ptr<App>, std::string> Builder::build(Context context, int& argc, char**& argv)
{
    // The launcher's identifier names us to the desktop: GTK gives the
    // program name to a Wayland compositor as the app_id, and the program
    // name and class to X as the window's class. GNOME Shell matches either
    // to the launcher; the application object itself keeps no identifier.
    g_set_prgname(context.identity.identifier.c_str());
    // Before the toolkit starts threads of its own.
    reserve_preload_variable();
    if (!gtk_init_check(&argc, &argv)) {
        std::string message = "Failed to initialize gtk backend!: no display could be opened (";
        message += displays_looked_for();
        message += "); set WAYLAND_DISPLAY or DISPLAY to the desktop session's display";
        fatal(message);
    }
    // Set after the toolkit's start, which sets it from the program name.
    gdk_set_program_class(context.identity.identifier.c_str());
    auto application =
        std::make_unique<Application>(std::move(context), std::move(handler_), std::move(setup_));
    if (auto error = application->register_application())
        return *error;
    return application;
}

void run(std::unique_ptr<App> application)
{
    // Never destroyed: the delayed exit may still hold it when the loop ends.
    static_cast<Application*>(application.release())->run();
}

} // namespace koriv::host
