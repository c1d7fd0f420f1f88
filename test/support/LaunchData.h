// The launch-data block as the runtime sees it, stated apart from the code under test.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Size of the block for these fields by the layout's rules: a 40-byte header, each string with
// its NUL, the argument array with its null entry and the two variable arrays, 8 bytes a
// pointer.
inline std::size_t launchDataSize(const std::string& lib, const std::vector<std::string>& args,
                                  const std::vector<std::pair<std::string, std::string>>& env) {
    std::size_t size = 40 + lib.size() + 1 + 8 * (args.size() + 1);
    for (const std::string& a : args) {
        size += a.size() + 1;
    }
    for (const auto& nv : env) {
        size += 8 + nv.first.size() + 1 + 8 + nv.second.size() + 1;
    }
    return size;
}

// Entry `i` of a pointer array inside a block, read by bytes: the block has no padding, so an
// array in it need not be aligned for a pointer.
inline char* entryAt(char* const* array, int i) {
    char* p = nullptr;
    std::memcpy(&p, array + i, sizeof p);
    return p;
}

} // namespace testsupport
