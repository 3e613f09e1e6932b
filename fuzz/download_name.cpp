// The names under which downloads are saved, from a server's or a page's
// suggestion: whatever is suggested, the name is one plain file name of the
// download folder, and its numbered alternatives are too.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "host/softphone/download_names.hpp"
#include "url/utf8.hpp"

namespace {

using koriv::fuzz::check;

void check_plain(const std::string& name, std::size_t longest, std::string_view suggested)
{
    check(!name.empty() && name.size() <= longest, "a name is 1 to the limit's bytes", name);
    check(name.find_first_of("/\\") == std::string::npos, "no path separator", name);
    check(name.front() != '.' && name.front() != ' ', "no leading dot or space", name);
    check(name != "." && name != "..", "never a directory entry of its own", name);
    for (const unsigned char c : name) {
        check(c >= 0x20 && c != 0x7f, "no control character", name);
    }
    check(koriv::url::valid_utf8(name) == name, "valid UTF-8", suggested);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view suggested(reinterpret_cast<const char*>(data), size);
    const std::string name = koriv::host::plain_file_name(suggested);
    check_plain(name, 200, suggested);
    check(koriv::host::plain_file_name(name) == name, "a plain name stays as it is", suggested);

    // The part after the last separator, when short and plain already, is kept whole.
    const auto slash = suggested.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
    bool plain = !last.empty() && last.size() <= 200 && last.front() != '.' && last.front() != ' ' &&
                 koriv::url::valid_utf8(last) == last;
    for (const unsigned char c : last) {
        plain = plain && c >= 0x20 && c != 0x7f;
    }
    if (plain) {
        check(name == last, "a plain suggestion is kept", suggested);
    }

    for (const unsigned n : {1u, 9u, 4294967295u}) {
        const std::string numbered = koriv::host::numbered_file_name(name, n);
        check_plain(numbered, 200 + 13, suggested);
        check(numbered != name, "an alternative differs from the name", numbered);
    }
    return 0;
}
