// Text that may arrive in pieces: a long string argument is read piece by
// piece from the engine's own copy, so that a large installer chunk is never
// held twice over.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace koriv {

class TextPieces {
public:
    // Gets each piece in order; returns false to stop.
    using Visit = std::function<bool(std::string_view piece)>;

    virtual ~TextPieces() = default;

    virtual void each_piece(const Visit& visit) const = 0;
    // The whole text in one place; valid as long as this object.
    virtual std::string_view whole() const = 0;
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

private:
    std::string_view whole_;
    const TextPieces* pieces_ = nullptr;
};

} // namespace koriv
