// The nearest known name: a case-blind match, else the one within two edits.
#include "share/native/check/NearestName.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "share/native/common/tstrings.h"

namespace check {

namespace {

// Edits between two byte strings: insertions, deletions, substitutions and swaps of two
// neighbours, each counting one. Stops early once every row passes `limit`.
std::size_t editDistance(const std::string& a, const std::string& b, std::size_t limit) {
    const std::size_t n = b.size();
    std::vector<std::size_t> before(n + 1), prev(n + 1), cur(n + 1);
    for (std::size_t j = 0; j <= n; ++j) {
        prev[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        std::size_t rowMin = cur[0];
        for (std::size_t j = 1; j <= n; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                cur[j] = std::min(cur[j], before[j - 2] + 1);
            }
            rowMin = std::min(rowMin, cur[j]);
        }
        if (rowMin > limit) {
            return limit + 1;
        }
        before.swap(prev);
        prev.swap(cur);
    }
    return prev[n];
}

} // namespace

std::string nearestName(const std::string& name, const std::vector<std::string>& known) {
    const std::string lower = tstrings::toLower(name);
    for (const std::string& k : known) {
        if (tstrings::toLower(k) == lower) {
            return k;
        }
    }
    std::string best;
    std::size_t bestDistance = 3;
    bool tie = false;
    for (const std::string& k : known) {
        const std::size_t d = editDistance(name, k, 2);
        if (d < bestDistance) {
            best = k;
            bestDistance = d;
            tie = false;
        } else if (d == bestDistance) {
            tie = true;
        }
    }
    return bestDistance <= 2 && !tie ? best : std::string();
}

} // namespace check
