// Environment variables for the tests: one set or unset while a scope lives, and the text a
// test reports of one.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace testsupport {

// Sets (or, given nullopt or a null pointer, unsets) an environment variable and puts back
// the value it had at construction when it ends.
class ScopedEnv {
public:
    ScopedEnv(std::string variable, const std::optional<std::string>& value)
        : name(std::move(variable)) {
        if (const char* old = std::getenv(name.c_str())) {
            saved = old;
        }
        set(value);
    }
    ScopedEnv(std::string variable, const char* value)
        : ScopedEnv(std::move(variable), optional(value)) {}
    ~ScopedEnv() { set(saved); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the variable again; the end still puts back the value from before construction.
    void set(const std::optional<std::string>& value) const {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    void set(const char* value) const { set(optional(value)); }

private:
    static std::optional<std::string> optional(const char* value) {
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::string name;
    std::optional<std::string> saved;
};

// An environment variable as a test reports it: "NAME=[value]" when set (also when empty),
// "NAME unset" otherwise.
inline std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return std::string(name) + (value ? "=[" + std::string(value) + "]" : " unset");
}

} // namespace testsupport
