/*
 * Compresses a text with Brotli in one call, for the test pages served as assets.
 */
#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <vector>

namespace koriv::host {

std::vector<std::uint8_t> brotli(const std::string& text)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    size_t size = out.size();
    // size goes in as the capacity of out and comes back as the length written, which the resize
    // then cuts to.
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

} // namespace koriv::host
