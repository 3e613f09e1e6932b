// The installer name derived from a page's file name: whatever the page sends,
// an accepted name is one plain file name of the update directory.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "result.hpp"
#include "update.hpp"

namespace {

// Derives the expected name a second time with plain loops and compares it with what
// update_installer_name returns. Both must accept the same inputs with the same name, or refuse
// them with the same error text; an accepted name is then also tested directly, so a mistake
// shared by both can still show.
constexpr std::size_t longest = 128;

bool allowed(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The rules step by step: last path part, allowed characters only, dots off
// both ends, then the length and the kind.
koriv::Result<std::string> reference_name(std::string_view filename)
{
    std::string_view last = filename;
    for (std::size_t i = 0; i < filename.size(); ++i) {
        if (filename[i] == '/' || filename[i] == '\\') {
            // Later separators overwrite earlier ones, so a/b\c.exe gives c.exe. After a trailing
            // separator this is empty, which ends as a bad name.
            last = filename.substr(i + 1);
        }
    }
    std::string kept;
    for (char c : last) {
        // Other bytes are dropped, not refused: "my app.exe" becomes "myapp.exe".
        if (allowed(c)) {
            kept += c;
        }
    }
    // Trimming follows the filter because dropping a character can expose a dot, as the space in "
    // .a.exe" does.
    while (!kept.empty() && kept.front() == '.') {
        kept.erase(0, 1);
    }
    while (!kept.empty() && kept.back() == '.') {
        kept.pop_back();
    }
    // The limit applies to what is left, and comes before the kind, so an overlong name with an
    // unknown ending is a bad name.
    if (kept.empty() || kept.size() > longest) {
        return koriv::Error{"bad installer name"};
    }
    // Folded only for the comparison; Setup.EXE is returned with its capitals.
    const std::string folded = lower(kept);
    for (std::string_view ending : {".exe", ".msi", ".appimage", ".deb"}) {
        if (folded.ends_with(ending)) {
            return kept;
        }
    }
    return koriv::Error{"unsupported installer kind"};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using koriv::fuzz::check;
    const std::string_view filename(reinterpret_cast<const char*>(data), size);
    const auto name = koriv::update_installer_name(filename);
    const auto expected = reference_name(filename);

    if (const auto* error = std::get_if<koriv::Error>(&name)) {
        check(error->text == "bad installer name" || error->text == "unsupported installer kind",
              "a refusal is one of the two name errors", error->text);
        // Comparing the texts also tests the order of the rules.
        check(std::holds_alternative<koriv::Error>(expected) &&
                  std::get<koriv::Error>(expected).text == error->text,
              "refused as the reference refuses", filename);
        return 0;
    }
    const std::string& kept = std::get<std::string>(name);
    check(!kept.empty() && kept.size() <= longest, "1 to 128 bytes", kept);
    for (char c : kept) {
        check(allowed(c), "only letters, digits, '-', '.', '_'", kept);
    }
    check(kept.find('/') == std::string::npos, "no '/'", kept);
    check(kept.front() != '.' && kept.back() != '.', "no dot at either end", kept);
    check(kept != "." && kept != "..", "never a directory entry of its own", kept);
    check(std::holds_alternative<std::string>(expected) && std::get<std::string>(expected) == kept,
          "kept as the reference keeps it", filename);
    return 0;
}
