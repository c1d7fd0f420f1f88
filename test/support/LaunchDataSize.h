#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Size of the launch-data block for these fields by the layout's rules, stated apart from the
// code under test: a 40-byte header, each string with its NUL, the argument array with its
// null entry and the two variable arrays, 8 bytes a pointer.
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

} // namespace testsupport
