// The bar above the view that tells a page of another site from the panel,
// as a browser's window for a web application does for an address outside
// the application: while the top document is neither an admitted page nor
// one of the host's own, it names the page's origin and offers the way back
// to the panel. It is the host's own widget, not page content, in the user's
// language, and a screen reader reads it.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "host/gobject_ptr.hpp"
#include "host/top_document.hpp"

namespace koriv::host {

class ForeignBar {
public:
    // back: what the bar's button does.
    explicit ForeignBar(std::function<void()> back);
    ~ForeignBar();
    ForeignBar(const ForeignBar&) = delete;
    ForeignBar& operator=(const ForeignBar&) = delete;

    // For the window to lay out above the view; hidden until a foreign page.
    GtkWidget* widget() const { return bar_.get(); }

    // After the top document changed (view_signals.*).
    void document_changed(const TopDocument& top);

private:
    static void on_info_bar_response(GtkInfoBar* bar, gint response, gpointer self);

    std::function<void()> back_;
    GObjectPtr<GtkWidget> bar_; // held beside its container's hold
    GtkWidget* label_;          // the bar's own
};

} // namespace koriv::host
