// Long strings of a call, read where the engine holds them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <jsc/jsc.h>

#include "host/gobject_ptr.hpp"
#include "text_pieces.hpp"

namespace koriv::host {

// A long string that the relay sent as an array of pieces. Each piece is
// converted only while it is read, so the text is never held twice over in
// full. Main thread only, but for the destructor.
class JscPieces final : public TextPieces {
public:
    // Nothing when the value is not an array of strings.
    static std::unique_ptr<JscPieces> of(JSCValue* value);

    // A kept call may end on another thread; the engine's values are let go
    // on the main thread.
    ~JscPieces() override;

    void each_piece(const Visit& visit) const override;
    std::string_view whole() const override;
    // The engine's own decoder writes each piece's bytes straight into our
    // memory: the text never needs converting to UTF-8, which costs ten times
    // as much as decoding it.
    Decoding each_decoded_base64(const DecodedVisit& visit) const override;

private:
    JscPieces(JSCValue* array, unsigned count);

    GObjectPtr<JSCValue> array_;
    unsigned count_;
    mutable std::optional<std::string> joined_;
};

} // namespace koriv::host
