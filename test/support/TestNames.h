// Names of parameterised test cases, made from their rows' descriptions.
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// `description` with every character but a letter or digit as '_': a valid test name.
inline std::string testName(const char* description) {
    std::string name;
    for (const char* p = description; *p; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

// The name of a row whose description is its member `name`.
template <class Row> std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    return testName(info.param.name);
}

} // namespace testsupport
