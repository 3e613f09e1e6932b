// What the host knows of a window's top document: the address it committed
// and whether the access list admits it in this window. The engine's
// permission, login and media decisions are judged against it. The view's
// signals (view_signals.*) tell it when the document changes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "host/context.hpp"

namespace koriv::host {

class TopDocument {
public:
    TopDocument(const AccessList& access, std::string window_label);
    TopDocument(const TopDocument&) = delete;
    TopDocument& operator=(const TopDocument&) = delete;

    // The view changed its top document: a load committed (load-changed).
    void load_changed(WebKitWebView* web_view, WebKitLoadEvent event);

    // The web process ended, and the document it showed with it.
    void web_process_terminated() { shown_ = std::make_shared<int>(0); }

    // Whether the document the view shows now (not one it is loading) is admitted.
    bool admitted() const { return admitted_; }

    // The address of that document ("" before any).
    const std::string& address() const { return address_; }

    // Whether a top document at this address would be admitted in this window.
    bool admits(std::string_view address) const;

    // Stands for the document shown now: it expires when another document
    // (or none, once the web process ended or forget() was called) takes its
    // place. Answers to a document's calls hold it.
    std::weak_ptr<const void> current() const { return shown_; }
    void forget() { shown_ = nullptr; }

private:
    const AccessList& access_;
    std::string label_;
    bool admitted_ = false;
    std::string address_;
    std::shared_ptr<const void> shown_ = std::make_shared<int>(0);
};

// Whether a top document at this address is admitted in a window of this label.
bool admitted_page(const AccessList& access, std::string_view window_label, std::string_view address);

// Whether an address is one of the network's (http or https).
bool is_web_address(std::string_view address);

// The origin ("https://host:port") of an address, or "" for one without.
std::string origin_of(std::string_view address);

} // namespace koriv::host
