#pragma once

#include <string>

#include "share/native/check/BundleCheck.h"

namespace check {

// `s` for a terminal: valid UTF-8 as it is; control characters as \t, \n, \r or \xNN, and
// every byte that is not part of valid UTF-8 as \xNN.
std::string escapeText(const std::string& s);

// `s` made valid UTF-8 for JSON: every byte that is not part of valid UTF-8 becomes the four
// characters \xNN; everything else (control characters included) is kept.
std::string jsonText(const std::string& s);

// The findings, one per line in the form compilers use, then the outcome.
std::string formatText(const Report& report);

// One JSON object (see docs/packaging.md for its schema), ending with a line feed.
std::string formatJson(const Report& report);

} // namespace check
