#include "framework/hud/grouping.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelvara::hud {

namespace {

// Union-find whose roots are the lowest index of their set.
class Sets {
public:
    explicit Sets(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0u); }
    uint32_t find(uint32_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    void join(uint32_t a, uint32_t b) {
        a = find(a);
        b = find(b);
        if (a < b) {
            parent_[b] = a;
        } else if (b < a) {
            parent_[a] = b;
        }
    }
    std::vector<uint32_t> roots() {
        std::vector<uint32_t> out(parent_.size());
        for (uint32_t i = 0; i < out.size(); ++i) out[i] = find(i);
        return out;
    }

private:
    std::vector<uint32_t> parent_;
};

// Below this many pieces comparing every pair is the quicker way.
constexpr size_t PAIRWISE_BELOW = 64;
constexpr double ROW_HEIGHT = 16.0;
constexpr double MAX_ROWS = 4096.0;
// A piece taller than this many rows is compared with every other piece
// rather than entered in each of its rows.
constexpr uint32_t MAX_ROWS_OF_PIECE = 64;

bool finite(const Outline& o) {
    return std::isfinite(o.x0) && std::isfinite(o.x1) && std::isfinite(o.y0) && std::isfinite(o.y1);
}

// Headroom for the float rounding of the tests' differences at a magnitude.
double slack(double magnitude) {
    return 1.0 + std::fabs(magnitude) * 1e-5;
}

// One piece in one row of the binned lists.
struct Entry {
    uint32_t row;
    int32_t override_index;
    float x0;
    uint32_t piece;
};

}  // namespace

bool pieces_join(const Outline& a, const Outline& b) {
    const float gap = std::max(a.x0, b.x0) - std::min(a.x1, b.x1);
    const bool overlap = !(a.y1 < b.y0 || b.y1 < a.y0);
    if (overlap && gap <= 3.0f) return true;
    return std::fabs(a.y0 - b.y0) <= 4.0f && std::fabs(a.y1 - b.y1) <= 4.0f &&
           gap <= 1.5f * std::max(a.y1 - a.y0, b.y1 - b.y0);
}

std::vector<uint32_t> group_pieces_pairwise(const std::vector<Outline>& outlines,
                                            const std::vector<int32_t>& override_index) {
    Sets sets(outlines.size());
    for (size_t i = 0; i < outlines.size(); ++i) {
        for (size_t j = i + 1; j < outlines.size(); ++j) {
            if (override_index[i] == override_index[j] && pieces_join(outlines[i], outlines[j])) {
                sets.join(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
            }
        }
    }
    return sets.roots();
}

// Two pieces that join share a row: rule one needs their vertical extents to
// meet, rule two their tops within 4 pixels, so extents widened by a little
// more than 2 pixels each way always meet. Within a row of one override, in
// order of min x, a piece can join only pieces that begin within
// max(3, 1.5 x (its height + 8)) pixels of its right side: rule two allows
// heights only 8 pixels apart. Pieces with a coordinate that is not finite
// are compared with every other piece.
std::vector<uint32_t> group_pieces(const std::vector<Outline>& outlines,
                                   const std::vector<int32_t>& override_index) {
    const size_t n = outlines.size();
    if (n < PAIRWISE_BELOW) return group_pieces_pairwise(outlines, override_index);
    Sets sets(n);

    double top = INFINITY, bottom = -INFINITY;
    for (const Outline& o : outlines) {
        if (!finite(o)) continue;
        top = std::min(top, o.y0 - 2.0 - slack(o.y0));
        bottom = std::max(bottom, o.y1 + 2.0 + slack(o.y1));
    }
    const double row_height = std::max(ROW_HEIGHT, (bottom - top) / MAX_ROWS);
    const auto row_of = [&](double y) {
        return static_cast<uint32_t>(std::clamp((y - top) / row_height, 0.0, MAX_ROWS));
    };

    std::vector<uint32_t> odd;
    std::vector<Entry> entries;
    entries.reserve(n * 3);
    for (uint32_t i = 0; i < n; ++i) {
        const Outline& o = outlines[i];
        const uint32_t first = finite(o) ? row_of(o.y0 - 2.0 - slack(o.y0)) : 0;
        const uint32_t last = finite(o) ? row_of(o.y1 + 2.0 + slack(o.y1)) : 0;
        if (!finite(o) || last - first >= MAX_ROWS_OF_PIECE) {
            odd.push_back(i);
            continue;
        }
        for (uint32_t row = first; row <= last; ++row) entries.push_back({row, override_index[i], o.x0, i});
    }
    // With a NaN the test is not symmetric: the earlier piece goes first, as
    // in the pairwise grouping.
    for (uint32_t i : odd) {
        for (uint32_t j = 0; j < n; ++j) {
            if (j == i || override_index[i] != override_index[j]) continue;
            if (pieces_join(outlines[std::min(i, j)], outlines[std::max(i, j)])) sets.join(i, j);
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.row != b.row) return a.row < b.row;
        if (a.override_index != b.override_index) return a.override_index < b.override_index;
        return a.x0 < b.x0;
    });
    for (size_t at = 0; at < entries.size(); ++at) {
        const Entry& e = entries[at];
        const Outline& a = outlines[e.piece];
        const double reach = std::max(3.0, 1.5 * (static_cast<double>(a.y1) - a.y0 + 8.0 + slack(a.y1)));
        for (size_t next = at + 1; next < entries.size(); ++next) {
            const Entry& f = entries[next];
            if (f.row != e.row || f.override_index != e.override_index) break;
            if (static_cast<double>(f.x0) - a.x1 > reach + slack(a.x1) + slack(f.x0)) break;
            if (pieces_join(a, outlines[f.piece])) sets.join(e.piece, f.piece);
        }
    }
    return sets.roots();
}

}  // namespace kelvara::hud
