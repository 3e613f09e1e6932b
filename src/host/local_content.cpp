#include "host/local_content.hpp"

#include <brotli/decode.h>

#include <vector>

#include "host/gobject_ptr.hpp"
#include "host/host.hpp"

extern const unsigned char koriv_host_error_page[];
extern const std::size_t koriv_host_error_page_size;

namespace koriv::host {
namespace {

const Asset* host_asset(std::string_view path)
{
    static const Asset error_page{"text/html", {koriv_host_error_page, koriv_host_error_page_size}};
    return path == error_page_path ? &error_page : nullptr;
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> compressed)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    std::vector<std::uint8_t> out;
    const std::uint8_t* next_in = compressed.data();
    size_t available_in = compressed.size();
    BrotliDecoderResult result;
    do {
        const size_t written = out.size();
        out.resize(written + 16384);
        std::uint8_t* next_out = out.data() + written;
        size_t available_out = 16384;
        result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.resize(out.size() - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // The assets are ours, compressed by the build: a broken one is a broken build.
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        fatal("embedded local content is corrupt");
    return out;
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, const char* mime_type,
            const std::vector<std::uint8_t>& body)
{
    g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), gint64(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), mime_type);
    // Scripts of the page read the type from the headers, as for any other page.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime_type);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_local_content_request(WebKitURISchemeRequest* request, gpointer user_data)
{
    const auto& assets = *static_cast<const Assets*>(user_data);
    auto parsed = url::parse(webkit_uri_scheme_request_get_uri(request));
    const url::Url* address = std::get_if<url::Url>(&parsed);
    if (address && is_local_address(*address)) {
        const Asset* asset = host_asset(address->pathname());
        if (auto program_asset = assets.find(address->pathname()); !asset && program_asset != assets.end())
            asset = &program_asset->second;
        if (asset) {
            finish(request, 200, "OK", asset->mime_type.c_str(), decompress(asset->brotli));
            return;
        }
    }
    static constexpr std::string_view not_found = "not found";
    finish(request, 404, "Not Found", "text/plain", {not_found.begin(), not_found.end()});
}

} // namespace

void register_local_content(WebKitWebContext* web_context, const Assets& assets)
{
    const std::string scheme(local_scheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_local_content_request,
                                           const_cast<Assets*>(&assets), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(web_context), scheme.c_str());
}

std::string local_address(std::string_view path)
{
    return std::string(local_origin) + "/" + std::string(path);
}

bool is_local_address(std::string_view address)
{
    auto parsed = url::parse(address);
    const url::Url* page = std::get_if<url::Url>(&parsed);
    return page && is_local_address(*page);
}

bool is_local_address(const url::Url& address)
{
    return address.protocol() == "koriv:" && address.hostname() == "localhost" && address.port().empty();
}

} // namespace koriv::host
