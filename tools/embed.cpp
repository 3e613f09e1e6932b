// Build-time helper: writes a C++ file that defines one byte array.
//   embed text   SYMBOL INPUT OUTPUT      the file's bytes as they are
//   embed script SYMBOL INPUT OUTPUT      a host script, its @name@ placeholders
//                                         replaced by the channel's names
//   embed brotli SYMBOL INPUT OUTPUT      the bytes compressed with Brotli
//   embed rgba   SYMBOL INPUT... OUTPUT   PNGs decoded to 8-bit RGBA, rows top to
//                                         bottom, one after another; SYMBOL_dimensions
//                                         holds each one's width and height
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "host/channel/names.hpp"

namespace {

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "embed: %s\n", message.c_str());
    std::exit(1);
}

std::vector<unsigned char> read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every @name@ must be one of the channel's names; a script holds no other @.
std::vector<unsigned char> with_names(const std::vector<unsigned char>& bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<unsigned char> out;
    std::size_t at = 0;
    for (std::size_t open = text.find('@'); open != std::string_view::npos; open = text.find('@', at)) {
        const std::size_t close = text.find('@', open + 1);
        if (close == std::string_view::npos)
            fail("an @ without its closing @");
        const std::string_view placeholder = text.substr(open + 1, close - open - 1);
        std::string_view value;
        for (const auto& [name, name_value] : koriv::host::script_names)
            if (name == placeholder)
                value = name_value;
        if (value.empty())
            fail("no channel name \"" + std::string(placeholder) + "\"");
        out.insert(out.end(), text.begin() + at, text.begin() + open);
        out.insert(out.end(), value.begin(), value.end());
        at = close + 1;
    }
    out.insert(out.end(), text.begin() + at, text.end());
    return out;
}

std::vector<unsigned char> compress(const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                               bytes.data(), &size, out.data()))
        fail("brotli compression failed");
    out.resize(size);
    return out;
}

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

Image decode_rgba(const char* path)
{
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
    if (!pixbuf)
        fail(std::string("cannot decode ") + path + ": " + error->message);
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf)
                                                       : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    Image image;
    image.width = gdk_pixbuf_get_width(rgba);
    image.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    image.rgba.reserve(size_t(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y)
        image.rgba.insert(image.rgba.end(), pixels + size_t(y) * stride,
                          pixels + size_t(y) * stride + size_t(image.width) * 4);
    g_object_unref(rgba);
    g_object_unref(pixbuf);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        fail("usage: embed text|script|brotli|rgba SYMBOL INPUT... OUTPUT");
    const std::string mode = argv[1], symbol = argv[2];
    const std::vector<const char*> inputs(argv + 3, argv + argc - 1);
    const char* output = argv[argc - 1];
    if (mode != "rgba" && inputs.size() != 1)
        fail(mode + " takes one input");
    std::vector<unsigned char> bytes;
    std::string dimensions;
    if (mode == "text") {
        bytes = read_file(inputs[0]);
    } else if (mode == "script") {
        bytes = with_names(read_file(inputs[0]));
    } else if (mode == "brotli") {
        bytes = compress(read_file(inputs[0]));
    } else if (mode == "rgba") {
        for (const char* input : inputs) {
            const Image image = decode_rgba(input);
            bytes.insert(bytes.end(), image.rgba.begin(), image.rgba.end());
            dimensions += ' ';
            dimensions += std::to_string(image.width);
            dimensions += ", ";
            dimensions += std::to_string(image.height);
            dimensions += ',';
        }
    } else {
        fail("unknown mode " + mode);
    }

    std::string text = "// Generated from";
    for (const char* input : inputs) {
        text += ' ';
        text += input;
    }
    text += "; do not edit.\n#include <cstddef>\n\n";
    text += "extern const unsigned char " + symbol + "[];\nextern const std::size_t " + symbol + "_size;\n";
    text += "const std::size_t " + symbol + "_size = " + std::to_string(bytes.size()) + ";\n";
    if (mode == "rgba") {
        text +=
            "extern const int " + symbol + "_dimensions[];\nextern const std::size_t " + symbol + "_count;\n";
        text += "const std::size_t " + symbol + "_count = " + std::to_string(inputs.size()) + ";\n";
        text += "const int " + symbol + "_dimensions[] = {" + dimensions + "};\n";
    }
    // One spare NUL, so text can also be read as a C string.
    text += "alignas(16) const unsigned char " + symbol + "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0)
            text += "\n   ";
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
        // " " + std::string at -O2 and above.
        text += ' ';
        text += std::to_string(bytes[i]);
        text += ',';
    }
    text += "\n    0};\n";
    std::ofstream out(output, std::ios::binary);
    out << text;
    if (!out)
        fail(std::string("cannot write ") + output);
    return 0;
}
