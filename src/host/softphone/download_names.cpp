#include "host/softphone/download_names.hpp"

#include "url/utf8.hpp"

namespace koriv::host {
namespace {

// Well under the 255 bytes of a file name, so that " (n)" and the temporary
// name's prefix and suffix always fit.
constexpr std::size_t longest_name = 200;
constexpr std::size_t longest_extension = 20;

// Where the extension starts, or npos: the last dot, unless the name begins there.
std::size_t extension_start(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    return dot == 0 ? std::string_view::npos : dot;
}

// The longest prefix of at most `bytes` bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return text.substr(0, bytes);
}

} // namespace

std::string plain_file_name(std::string_view suggested)
{
    std::string name = url::valid_utf8(suggested);
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    name.erase(0, name.find_first_not_of(". "));
    if (name.size() > longest_name) {
        const std::size_t dot = extension_start(name);
        std::string extension;
        if (dot != std::string::npos && name.size() - dot <= longest_extension)
            extension = name.substr(dot);
        name = std::string(cut_utf8(name, longest_name - extension.size())) + extension;
    }
    return name.empty() ? "download" : name;
}

std::string numbered_file_name(std::string_view name, unsigned n)
{
    const std::size_t dot = extension_start(name);
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
    return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

} // namespace koriv::host
