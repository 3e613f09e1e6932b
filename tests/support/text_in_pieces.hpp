// A long string as the window hands it over: in pieces, cut wherever a test
// wants them cut.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text_pieces.hpp"

namespace koriv::test {

class TextInPieces final : public TextPieces {
public:
    explicit TextInPieces(std::vector<std::string> pieces) : pieces_(std::move(pieces))
    {
        for (const std::string& piece : pieces_) {
            whole_ += piece;
        }
    }
    void each_piece(const Visit& visit) const override
    {
        for (const std::string& piece : pieces_) {
            if (!visit(piece)) {
                return;
            }
        }
    }
    std::string_view whole() const override { return whole_; }

private:
    std::vector<std::string> pieces_;
    std::string whole_;
};

} // namespace koriv::test
