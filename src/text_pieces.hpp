// Text that may arrive in pieces: a long string argument is read piece by
// piece from the engine's own copy, so that a large installer chunk is never
// held twice over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace koriv {

class TextPieces {
public:
    // Gets each piece in order; returns false to stop.
    using Visit = std::function<bool(std::string_view piece)>;

    // Gets the bytes that each piece decodes to, with the length of the
    // piece's text; returns false to stop.
    using DecodedVisit = std::function<bool(std::size_t text_length, std::span<const std::uint8_t> bytes)>;
    enum class Decoding { done, stopped, unavailable };

    virtual ~TextPieces() = default;

    virtual void each_piece(const Visit& visit) const = 0;
    // The whole text in one place; valid as long as this object.
    virtual std::string_view whole() const = 0;

    // Decodes base64 where the text's holder can do that for less than
    // handing the text over. It takes only plain base64: the standard
    // alphabet; tab, line feed, carriage return and space anywhere; whole
    // groups of four in every piece but the last; padding, if any, only at the
    // very end, with nothing but that white space after it; and no last group
    // of one character. Such text gives the bytes that Base64Decoder gives.
    // Any other text, or a holder with no such way, gives unavailable, after
    // visiting none, some or all of the pieces: what they gave counts for
    // nothing then.
    virtual Decoding each_decoded_base64(const DecodedVisit&) const { return Decoding::unavailable; }
};

// A text of its own, in one piece.
class OwnedText final : public TextPieces {
public:
    explicit OwnedText(std::string text) : text_(std::move(text)) {}
    void each_piece(const Visit& visit) const override { visit(text_); }
    std::string_view whole() const override { return text_; }

private:
    std::string text_;
};

// A text argument as a command reads it: one string, or pieces. It refers to
// text that it does not own.
class Text {
public:
    Text(std::string_view whole) : whole_(whole) {}
    Text(const char* whole) : whole_(whole) {}
    Text(const std::string& whole) : whole_(whole) {}
    explicit Text(const TextPieces& pieces) : pieces_(&pieces) {}

    void each_piece(const TextPieces::Visit& visit) const
    {
        if (pieces_) {
            pieces_->each_piece(visit);
        } else {
            visit(whole_);
        }
    }

    std::string_view whole() const { return pieces_ ? pieces_->whole() : whole_; }

    TextPieces::Decoding each_decoded_base64(const TextPieces::DecodedVisit& visit) const
    {
        return pieces_ ? pieces_->each_decoded_base64(visit) : TextPieces::Decoding::unavailable;
    }

private:
    std::string_view whole_;
    const TextPieces* pieces_ = nullptr;
};

} // namespace koriv
