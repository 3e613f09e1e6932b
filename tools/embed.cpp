// Build-time helper: writes a C++ file that defines one byte array.
//   embed text   SYMBOL INPUT OUTPUT   the file's bytes as they are
//   embed brotli SYMBOL INPUT OUTPUT   the bytes compressed with Brotli
//   embed rgba   SYMBOL INPUT OUTPUT   a PNG decoded to 8-bit RGBA, rows top to bottom
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

std::vector<unsigned char> decode_rgba(const char* path)
{
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
    if (!pixbuf)
        fail(std::string("cannot decode ") + path + ": " + error->message);
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf)
                                                       : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::vector<unsigned char> out;
    out.reserve(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        out.insert(out.end(), pixels + size_t(y) * stride, pixels + size_t(y) * stride + size_t(width) * 4);
    g_object_unref(rgba);
    g_object_unref(pixbuf);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        fail("usage: embed text|brotli|rgba SYMBOL INPUT OUTPUT");
    const std::string mode = argv[1], symbol = argv[2];
    std::vector<unsigned char> bytes;
    if (mode == "text")
        bytes = read_file(argv[3]);
    else if (mode == "brotli")
        bytes = compress(read_file(argv[3]));
    else if (mode == "rgba")
        bytes = decode_rgba(argv[3]);
    else
        fail("unknown mode " + mode);

    std::string text = "// Generated from " + std::string(argv[3]) + "; do not edit.\n#include <cstddef>\n\n";
    text += "extern const unsigned char " + symbol + "[];\nextern const std::size_t " + symbol + "_size;\n";
    text += "const std::size_t " + symbol + "_size = " + std::to_string(bytes.size()) + ";\n";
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
    std::ofstream out(argv[4], std::ios::binary);
    out << text;
    if (!out)
        fail(std::string("cannot write ") + argv[4]);
    return 0;
}
