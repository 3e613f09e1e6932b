#include "host/softphone/foreign_bar.hpp"

#include <utility>

#include "host/local_content.hpp"
#include "host/softphone/language.hpp"
#include "host/softphone/shown_origin.hpp"
#include "url/url.hpp"

namespace koriv::host {
namespace {

struct Texts {
    const char* name;   // the bar's, for a screen reader
    const char* before; // before the origin
    const char* back;   // the button, with its access key
};

const Texts& texts()
{
    static const Texts english{"Not the panel", "Another site, not the panel: ", "_Back to the panel"};
    // "خارج از پنل", "سایتی دیگر، نه پنل: ", "بازگشت به پنل"
    static const Texts persian{
        "\xd8\xae\xd8\xa7\xd8\xb1\xd8\xac \xd8\xa7\xd8\xb2 \xd9\xbe\xd9\x86\xd9\x84",
        "\xd8\xb3\xd8\xa7\xdb\x8c\xd8\xaa\xdb\x8c \xd8\xaf\xdb\x8c\xda\xaf\xd8\xb1\xd8\x8c \xd9\x86\xd9\x87 "
        "\xd9\xbe\xd9\x86\xd9\x84: ",
        "_\xd8\xa8\xd8\xa7\xd8\xb2\xda\xaf\xd8\xb4\xd8\xaa \xd8\xa8\xd9\x87 \xd9\xbe\xd9\x86\xd9\x84",
    };
    return user_language() == "fa" ? persian : english;
}

// Pages the bar is not for: the panel's, and the host's own (the placeholder
// page, the error page); nor the time before the first document.
bool is_foreign(const TopDocument& top)
{
    if (top.admitted() || top.address().empty())
        return false;
    return !is_local_address(top.address());
}

} // namespace

std::string shown_origin(std::string_view address)
{
    auto parsed = url::parse(address);
    const auto* page = std::get_if<url::Url>(&parsed);
    if (!page)
        return std::string(address.substr(0, address.find(':') + 1));
    // A blob's origin is that of the address inside it.
    if (page->scheme() == "blob") {
        auto inner = url::parse(page->pathname());
        if (const auto* inner_page = std::get_if<url::Url>(&inner); inner_page && inner_page->has_host())
            return shown_origin(inner_page->href());
    }
    if (page->hostname().empty())
        return std::string(page->protocol());
    std::string origin = origin_of(page->href());
    constexpr std::string_view https = "https://";
    return origin.starts_with(https) ? origin.substr(https.size()) : origin;
}

ForeignBar::ForeignBar(std::function<void()> back) : back_(std::move(back))
{
    GtkWidget* bar = gtk_info_bar_new();
    bar_.reset(GTK_WIDGET(g_object_ref_sink(bar)));
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);
    label_ = gtk_label_new(nullptr);
    // A long host name wraps rather than widen the window. The toolkit sizes
    // the window for the label's least width, by default one character: a
    // width of its own keeps a name of 253 to a few lines, not a window of
    // 250 lines that the panel keeps.
    gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_width_chars(GTK_LABEL(label_), 30);
    gtk_label_set_xalign(GTK_LABEL(label_), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label_);
    gtk_widget_show(label_);
    gtk_info_bar_add_button(GTK_INFO_BAR(bar), texts().back, GTK_RESPONSE_ACCEPT);
    atk_object_set_name(gtk_widget_get_accessible(bar), texts().name);
    // Persian reads right to left, whatever the locale: the button on the
    // left, the text from the right.
    if (user_language() == "fa")
        set_direction(bar, GTK_TEXT_DIR_RTL);
    g_signal_connect(bar, "response", G_CALLBACK(on_info_bar_response), this);
    // Shown only for a foreign page, whatever shows the window.
    gtk_widget_set_no_show_all(bar, TRUE);
}

ForeignBar::~ForeignBar()
{
    g_signal_handlers_disconnect_by_data(bar_.get(), this);
}

void ForeignBar::document_changed(const TopDocument& top)
{
    if (!is_foreign(top)) {
        gtk_widget_hide(bar_.get());
        return;
    }
    // The origin reads left to right in a right-to-left sentence too.
    std::string origin = "\xe2\x81\xa6"; // left-to-right isolate
    origin += shown_origin(top.address());
    origin += "\xe2\x81\xa9"; // its end
    GCharPtr markup(g_markup_printf_escaped("%s<b>%s</b>", texts().before, origin.c_str()));
    gtk_label_set_markup(GTK_LABEL(label_), markup.get());
    gtk_widget_show(bar_.get());
}

void ForeignBar::on_info_bar_response(GtkInfoBar*, gint response, gpointer self)
{
    if (response == GTK_RESPONSE_ACCEPT)
        static_cast<ForeignBar*>(self)->back_();
}

} // namespace koriv::host
