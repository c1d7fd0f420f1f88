// The suggestion of a known name for a misspelt one, shared by the configuration's findings,
// the suppression comments and the command line's --ignore.
#pragma once

#include <string>
#include <vector>

namespace check {

// The known name nearest to `name`: the one equal to it ignoring case, else the one within
// two edits (insertions, deletions, substitutions of bytes). Empty when there is none, or when
// two are equally near.
std::string nearestName(const std::string& name, const std::vector<std::string>& known);

} // namespace check
