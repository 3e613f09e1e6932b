#include "host/channel/engine_text.hpp"

#include <cstdint>

#include "base64.hpp"

namespace koriv::host {
namespace {

// One string in UTF-8, with any NUL in it.
struct StringBytes {
    explicit StringBytes(JSCValue* value) : bytes(jsc_value_to_string_as_bytes(value))
    {
        data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    }
    std::string_view view() const { return {data, size}; }
    GBytesPtr bytes;
    const char* data = nullptr;
    gsize size = 0;
};

// Decodes one piece into a byte array, or gives -1 for text that is not plain
// base64 (see TextPieces). The engine's decoder takes form feed as white space,
// and a piece that ends in padding would be followed by the next one, where
// ours stops at the first "=": such text is left to ours, and so is
// everything on an engine without the decoder.
constexpr const char* decoder_source = R"js((text, out, last) => {
  try {
    if (text.includes('\f') || (!last && text.includes('='))) return -1;
    const { read, written } =
      out.setFromBase64(text, { lastChunkHandling: last ? 'loose' : 'stop-before-partial' });
    return read === text.length ? written : -1;
  } catch {
    return -1;
  }
})js";

constexpr const char* decoder_name = "korivDecodeBase64Into";

// The relay's pieces are at most this long (relay.js); longer ones are left
// to our decoder.
constexpr std::size_t longest_piece = std::size_t{1} << 21;

// Room for the bytes of a piece, which the engine's arrays borrow. It is made
// once and kept: an array over it lives until the engine's collector runs,
// however late, though nothing reads the array once its piece is done.
std::uint8_t* piece_room()
{
    static const auto room =
        std::make_unique_for_overwrite<std::uint8_t[]>(Base64Decoder::room_for(longest_piece));
    return room.get();
}

// Made once in each of the engine's contexts, which keeps it as a global.
// Nothing where the engine cannot make it.
GObjectPtr<JSCValue> decoder_in(JSCContext* context)
{
    GObjectPtr<JSCValue> decoder(jsc_context_get_value(context, decoder_name));
    if (jsc_value_is_function(decoder.get()))
        return decoder;
    decoder.reset(jsc_context_evaluate(context, decoder_source, -1));
    if (!jsc_value_is_function(decoder.get())) {
        jsc_context_clear_exception(context);
        return nullptr;
    }
    jsc_context_set_value(context, decoder_name, decoder.get());
    return decoder;
}

double length_of(JSCValue* text)
{
    GObjectPtr<JSCValue> length(jsc_value_object_get_property(text, "length"));
    return jsc_value_to_double(length.get());
}

} // namespace

std::unique_ptr<JscPieces> JscPieces::of(JSCValue* value)
{
    if (!jsc_value_is_array(value))
        return nullptr;
    const auto count = static_cast<unsigned>(length_of(value));
    for (unsigned i = 0; i < count; ++i) {
        GObjectPtr<JSCValue> piece(jsc_value_object_get_property_at_index(value, i));
        if (!jsc_value_is_string(piece.get()))
            return nullptr;
    }
    return std::unique_ptr<JscPieces>(new JscPieces(value, count));
}

JscPieces::JscPieces(JSCValue* array, unsigned count) : array_(JSC_VALUE(g_object_ref(array))), count_(count)
{
}

JscPieces::~JscPieces()
{
    g_main_context_invoke(
        nullptr,
        [](gpointer array) {
            g_object_unref(array);
            return G_SOURCE_REMOVE;
        },
        array_.release());
}

void JscPieces::each_piece(const Visit& visit) const
{
    for (unsigned i = 0; i < count_; ++i) {
        GObjectPtr<JSCValue> piece(jsc_value_object_get_property_at_index(array_.get(), i));
        const StringBytes bytes(piece.get());
        if (!visit(bytes.view()))
            return;
    }
}

std::string_view JscPieces::whole() const
{
    if (!joined_) {
        joined_.emplace();
        each_piece([this](std::string_view piece) {
            joined_->append(piece);
            return true;
        });
    }
    return *joined_;
}

TextPieces::Decoding JscPieces::each_decoded_base64(const DecodedVisit& visit) const
{
    JSCContext* context = jsc_value_get_context(array_.get());
    const GObjectPtr<JSCValue> decoder = decoder_in(context);
    if (!decoder)
        return Decoding::unavailable;
    std::uint8_t* const room = piece_room();
    GObjectPtr<JSCValue> buffer(
        jsc_value_new_array_buffer(context, room, Base64Decoder::room_for(longest_piece), nullptr, nullptr));
    GObjectPtr<JSCValue> out(
        jsc_value_new_typed_array_with_buffer(buffer.get(), JSC_TYPED_ARRAY_UINT8, 0, -1));
    for (unsigned i = 0; i < count_; ++i) {
        GObjectPtr<JSCValue> piece(jsc_value_object_get_property_at_index(array_.get(), i));
        const auto length = static_cast<std::size_t>(length_of(piece.get()));
        if (length > longest_piece)
            return Decoding::unavailable;
        GObjectPtr<JSCValue> last(jsc_value_new_boolean(context, i + 1 == count_));
        JSCValue* arguments[] = {piece.get(), out.get(), last.get()};
        GObjectPtr<JSCValue> result(jsc_value_function_callv(decoder.get(), 3, arguments));
        const double written = jsc_value_is_number(result.get()) ? jsc_value_to_double(result.get()) : -1;
        if (!(written >= 0))
            return Decoding::unavailable;
        if (!visit(length, {room, static_cast<std::size_t>(written)}))
            return Decoding::stopped;
    }
    return Decoding::done;
}

} // namespace koriv::host
