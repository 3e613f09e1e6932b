/*
 * Computes the Url getters that need more than a plain slice. The views point into href_, so they
 * must not outlive the Url or a change to it.
 */
#include "url/url.hpp"

namespace koriv::url {

std::string_view Url::protocol() const
{
    return slice(0, scheme_end_ + 1);
}

std::string_view Url::host() const
{
    return slice(host_start_, port_end_);
}

std::string_view Url::search() const
{
    // The stored start lies behind the "?", so one step back includes it. An empty query yields ""
    // even when href_ has the bare "?".
    return query_end_ > query_start_ ? slice(query_start_ - 1, query_end_) : std::string_view();
}

std::string_view Url::hash() const
{
    return href_.size() > fragment_start_ ? slice(fragment_start_ - 1, href_.size()) : std::string_view();
}

std::string Url::origin() const
{
    switch (scheme_kind_) {
    case SchemeKind::http:
    case SchemeKind::https:
    case SchemeKind::ws:
    case SchemeKind::wss:
    case SchemeKind::ftp:
        return std::string(protocol()) + "//" + std::string(host());
    case SchemeKind::file:
        return "null";
    case SchemeKind::other:
        break;
    }
    // A blob address takes the origin of the http or https URL in its path; an inner URL of
    // another scheme, or one that fails to parse, gives "null".
    if (scheme() == "blob") {
        auto inner = parse(pathname());
        if (const Url* url = std::get_if<Url>(&inner)) {
            if (url->scheme_kind_ == SchemeKind::http || url->scheme_kind_ == SchemeKind::https) {
                return url->origin();
            }
        }
    }
    return "null";
}

} // namespace koriv::url
