#pragma once
// Answers "does this text contain that needle" for one fixed text and many needles, each in time
// proportional to the needle's length: the suffix automaton of the text (every substring of the
// text is a path from the start state). Gives exactly what std::string_view::find gives.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tandrel {

class SubstringIndex {
public:
    explicit SubstringIndex(std::string_view text);

    bool Contains(std::string_view needle) const;

private:
    struct State {
        std::int32_t length = 0;
        std::int32_t link = -1;
        std::int32_t firstEdge = -1;
    };
    // The transitions of a state other than the start are a short list: texts seldom continue
    // a substring with many different bytes.
    struct Edge {
        std::int32_t target;
        std::int32_t next;
        unsigned char byte;
    };

    std::int32_t Next(std::int32_t state, unsigned char byte) const;
    void Set(std::int32_t state, unsigned char byte, std::int32_t target);

    std::vector<State> states_;
    std::vector<Edge> edges_;
    std::array<std::int32_t, 256> start_;
};

}  // namespace tandrel
