// The URL parser and the access list that judges page addresses: a parsed
// URL reads back as itself, its parts make up its text, each label of its host
// means the same beside a non-ASCII label, and the access list admits exactly
// the https pages of the service's own hosts on the default port.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "host/context.hpp"
#include "settings.hpp"
#include "url/url.hpp"

namespace {

using koriv::fuzz::check;
namespace url = koriv::url;

const koriv::host::Context& context()
{
    static const koriv::host::Context built = [] {
        koriv::host::ContextSource source;
        source.app_config = koriv::settings::app_config;
        source.permissions = koriv::settings::permissions;
        source.capability = koriv::settings::capability;
        return koriv::host::build_context(source);
    }();
    return built;
}

// The text the parts give, put together as the standard serialises a URL.
std::string assembled(const url::Url& u)
{
    std::string text(u.scheme());
    text += ':';
    if (u.has_host()) {
        text += "//";
        if (!u.username().empty() || !u.password().empty()) {
            text += u.username();
            if (!u.password().empty()) {
                text += ':';
                text += u.password();
            }
            text += '@';
        }
        text += u.hostname();
        if (!u.port().empty()) {
            text += ':';
            text += u.port();
        }
    } else if (!u.has_opaque_path() && u.pathname().starts_with("//")) {
        text += "/.";
    }
    text += u.pathname();
    // The getters give "" for an empty query or fragment; the href keeps its "?" or "#".
    if (u.has_query()) {
        text += '?';
        text += u.query();
    }
    if (u.has_fragment()) {
        text += '#';
        text += u.fragment();
    }
    return text;
}

bool in_service(std::string_view host)
{
    const std::string dotted_domain = "." + std::string(koriv::settings::service_domain);
    return host == koriv::settings::app_host || host.ends_with(dotted_domain);
}

// Each label of a domain, beside a non-ASCII label, goes through the full
// host processing and comes out as it was, or the host fails: an A-label
// never stands for another label than the one it spells.
void check_labels(const url::Url& u)
{
    const std::string_view host = u.hostname();
    if (!u.is_special() || host.empty() || host.front() == '[' ||
        host.find_first_not_of("0123456789.") == std::string_view::npos)
        return;
    for (std::size_t start = 0; start <= host.size();) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const std::string label(host.substr(start, dot - start));
        const url::ParseResult mixed = url::parse("https://" + label + ".\xC3\xA4/");
        if (const auto* m = std::get_if<url::Url>(&mixed))
            check(m->hostname() == label + ".xn--4ca", "a label beside a U-label keeps its meaning", label);
        start = dot + 1;
    }
}

void check_url(const url::Url& u)
{
    const std::string_view href = u.href();
    check(assembled(u) == href, "the parts make up the href", href);

    const url::ParseResult again = url::parse(href);
    const auto* reparsed = std::get_if<url::Url>(&again);
    check(reparsed != nullptr, "the href parses again", href);
    check(reparsed->href() == href, "parse, serialise, parse gives the same URL", href);
    check(reparsed->has_host() == u.has_host() && reparsed->has_opaque_path() == u.has_opaque_path() &&
              reparsed->hostname() == u.hostname() && reparsed->pathname() == u.pathname(),
          "the reparsed parts are the same", href);
    check_labels(u);

    // Every command has the same contexts; two of them stand for all.
    for (std::string_view command : {"tts_speak", "app_version"}) {
        const bool admitted = context().access.admits(command, "main", u, false);
        const bool service_page = u.scheme() == "https" && u.port().empty() && in_service(u.hostname());
        if (admitted) {
            check(u.scheme() == "https", "an admitted page is https", href);
            check(u.port().empty(), "an admitted page is on the default port", href);
            check(in_service(u.hostname()), "an admitted page is on the service's hosts", href);
            check(u.origin() == "https://" + std::string(u.hostname()),
                  "an admitted page has its host's origin", href);
        }
        check(admitted == service_page, "every https page of the service's hosts is admitted", href);
        check(!context().access.admits(command, "main ", u, false) &&
                  !context().access.admits(command, "Main", u, false),
              "only window main is admitted", href);
    }
}

// Everything the parser gives for an input, as one text.
std::string parts(const url::ParseResult& result)
{
    const auto* u = std::get_if<url::Url>(&result);
    if (u == nullptr) {
        return "error: " + std::get<url::ParseError>(result).what;
    }
    std::string out;
    for (std::string_view part : {u->href(), u->username(), u->password(), u->hostname(), u->port(),
                                  u->pathname(), u->query(), u->fragment()}) {
        out.append(part).append("|");
    }
    return out + (u->has_query() ? "?" : "") + (u->has_fragment() ? "#" : "") + u->origin();
}

// A leading space, which the parser drops, keeps an input off the shortcut
// for common addresses: both roads give the same answer.
void check_shortcut(std::string_view input, const url::Url* base)
{
    const std::string spaced = " " + std::string(input);
    const auto direct = base ? url::parse(input, *base) : url::parse(input);
    const auto full = base ? url::parse(spaced, *base) : url::parse(spaced);
    check(parts(direct) == parts(full), "the shortcut gives what the full parser gives", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // "base\ninput" resolves the input against the base; anything else parses alone.
    const auto newline = input.find('\n');
    if (newline != std::string_view::npos && size > 0 && data[0] == '>') {
        const url::ParseResult base = url::parse(input.substr(1, newline - 1));
        if (const auto* b = std::get_if<url::Url>(&base)) {
            check_url(*b);
            check_shortcut(input.substr(newline + 1), b);
            const url::ParseResult relative = url::parse(input.substr(newline + 1), *b);
            if (const auto* r = std::get_if<url::Url>(&relative)) {
                check_url(*r);
            }
        }
        return 0;
    }
    check_shortcut(input, nullptr);
    const url::ParseResult parsed = url::parse(input);
    if (const auto* u = std::get_if<url::Url>(&parsed)) {
        check_url(*u);
    } else {
        check(!std::get<url::ParseError>(parsed).what.empty(), "a refusal says why", input);
    }
    return 0;
}
