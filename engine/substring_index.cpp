#include "engine/substring_index.h"

namespace tandrel {

SubstringIndex::SubstringIndex(std::string_view text) {
    start_.fill(-1);
    states_.reserve(2 * text.size() + 1);
    edges_.reserve(3 * text.size());
    states_.push_back({});
    std::int32_t last = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const auto current = static_cast<std::int32_t>(states_.size());
        states_.push_back({states_[static_cast<std::size_t>(last)].length + 1, -1, -1});
        std::int32_t p = last;
        while (p != -1 && Next(p, byte) < 0) {
            Set(p, byte, current);
            p = states_[static_cast<std::size_t>(p)].link;
        }
        if (p == -1) {
            states_[static_cast<std::size_t>(current)].link = 0;
        } else {
            const std::int32_t q = Next(p, byte);
            if (states_[static_cast<std::size_t>(p)].length + 1 ==
                states_[static_cast<std::size_t>(q)].length) {
                states_[static_cast<std::size_t>(current)].link = q;
            } else {
                // Split q: a clone takes the shorter strings that now also end here.
                const auto clone = static_cast<std::int32_t>(states_.size());
                states_.push_back({states_[static_cast<std::size_t>(p)].length + 1,
                                   states_[static_cast<std::size_t>(q)].link, -1});
                for (std::int32_t e = states_[static_cast<std::size_t>(q)].firstEdge; e >= 0;
                     e = edges_[static_cast<std::size_t>(e)].next) {
                    const Edge edge = edges_[static_cast<std::size_t>(e)];
                    Set(clone, edge.byte, edge.target);
                }
                while (p != -1 && Next(p, byte) == q) {
                    Set(p, byte, clone);
                    p = states_[static_cast<std::size_t>(p)].link;
                }
                states_[static_cast<std::size_t>(q)].link = clone;
                states_[static_cast<std::size_t>(current)].link = clone;
            }
        }
        last = current;
    }
}

std::int32_t SubstringIndex::Next(std::int32_t state, unsigned char byte) const {
    if (state == 0) return start_[byte];
    for (std::int32_t e = states_[static_cast<std::size_t>(state)].firstEdge; e >= 0;
         e = edges_[static_cast<std::size_t>(e)].next) {
        if (edges_[static_cast<std::size_t>(e)].byte == byte)
            return edges_[static_cast<std::size_t>(e)].target;
    }
    return -1;
}

void SubstringIndex::Set(std::int32_t state, unsigned char byte, std::int32_t target) {
    if (state == 0) {
        start_[byte] = target;
        return;
    }
    State& s = states_[static_cast<std::size_t>(state)];
    for (std::int32_t e = s.firstEdge; e >= 0; e = edges_[static_cast<std::size_t>(e)].next) {
        if (edges_[static_cast<std::size_t>(e)].byte == byte) {
            edges_[static_cast<std::size_t>(e)].target = target;
            return;
        }
    }
    edges_.push_back({target, s.firstEdge, byte});
    s.firstEdge = static_cast<std::int32_t>(edges_.size() - 1);
}

bool SubstringIndex::Contains(std::string_view needle) const {
    std::int32_t state = 0;
    for (const char c : needle) {
        state = Next(state, static_cast<unsigned char>(c));
        if (state < 0) return false;
    }
    return true;
}

}  // namespace tandrel
