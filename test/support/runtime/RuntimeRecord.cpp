// The reading of the test runtime's record file, and the environment that sets it up for a run.
#include "test/support/runtime/RuntimeRecord.h"

#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// Undoes the runtime's `escape` on one field: `\n` and `\r` become the control characters, `\xNN`
// one byte, and an escaped character of another kind stands for itself, which is how `\\` turns
// back into a single backslash.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing after it to read, so it is kept as text. The
        // same test keeps the `++i` below within the string.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 'r') {
            out += '\r';
        } else if (c == 'x' && i + 2 < s.size()) {
            // `i` stands on the `x`, and the bound checked above guarantees two more characters.
            // `\xc3` gives 195, stored as the single byte 0xC3; skipping 2 leaves `i` on the last
            // digit for the loop to step past.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits "word rest" at the first blank; `rest` may be empty or hold blanks.
void cut(const std::string& line, std::string& head, std::string& rest) {
    const std::size_t sp = line.find(' ');
    // Without a blank `sp` is npos, so the head takes the whole line. "env NAME a b" gives "env"
    // and "NAME a b"; a second cut then separates the name from a value that has blanks of its
    // own.
    head = line.substr(0, sp);
    rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

} // namespace

// Reads line by line, with `current` pointing at the call whose BEGIN was seen and whose END was
// not. Field lines outside such a pair and unknown keys are skipped, while a number that cannot be
// parsed makes std::stoi throw.
std::vector<RuntimeCall> readRuntimeRecord(const std::string& path) {
    std::vector<RuntimeCall> calls;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    RuntimeCall* current = nullptr;
    while (std::getline(in, line)) {
        std::string key, rest;
        cut(line, key, rest);
        if (key == "BEGIN") {
            calls.emplace_back();
            // Growing the vector may move its elements, so the pointer is taken anew after each
            // insertion.
            current = &calls.back();
            current->index = std::stoi(rest);
        } else if (key == "END") {
            current = nullptr;
        } else if (key == "RELAUNCHED") {
            std::string idx, rc;
            cut(rest, idx, rc);
            // The runtime writes this line after the END of its call, and after the lines of calls
            // made by the relaunched main, so the call is found by index and not by position.
            for (RuntimeCall& c : calls) {
                if (c.index == std::stoi(idx)) {
                    c.relaunchResult = std::stoi(rc);
                }
            }
        } else if (current) {
            std::string a, b;
            cut(rest, a, b);
            if (key == "argc") {
                current->argc = std::stoi(rest);
            } else if (key == "arg") {
                // The position in `a` is not used, as the runtime writes arguments in order. An
                // empty argument still adds an empty string, which keeps later ones in place.
                current->args.push_back(unescape(b));
            } else if (key == "terminated") {
                current->terminated = rest == "1";
            } else if (key == "zeros") {
                current->zerosOk = rest == "1";
            } else if (key == "str") {
                current->strings[std::stoi(a)] = unescape(b);
            } else if (key == "strnull") {
                current->strings[std::stoi(rest)] = std::nullopt;
            } else if (key == "env") {
                current->env[a] = unescape(b);
            } else if (key == "envunset") {
                current->env[rest] = std::nullopt;
            } else if (key == "lib") {
                current->library = unescape(rest);
            } else if (key == "cwd") {
                current->cwd = unescape(rest);
            } else if (key == "sigpipe") {
                current->sigpipe = rest;
            } else if (key == "blocked") {
                std::istringstream numbers(rest);
                // With no signal blocked `rest` is empty, the first extraction fails and the list
                // stays empty.
                for (int sig; numbers >> sig;) {
                    current->blocked.push_back(sig);
                }
            }
        }
    }
    return calls;
}

std::vector<std::string> runtimeEnv(const std::string& recordPath, int exitCode, bool relaunch,
                                    const std::string& extraEnvNames) {
    // Each ZELL_TEST_ variable the entry reads has an item here, as NAME=value or, where this run
    // gives it no value, as the bare name.
    std::vector<std::string> env = {"ZELL_TEST_RECORD=" + recordPath,
                                    "ZELL_TEST_EXIT_CODE=" + std::to_string(exitCode)};
    env.push_back(relaunch ? "ZELL_TEST_RELAUNCH=1" : "ZELL_TEST_RELAUNCH");
    env.push_back(extraEnvNames.empty() ? std::string("ZELL_TEST_RECORD_ENV")
                                        : "ZELL_TEST_RECORD_ENV=" + extraEnvNames);
    env.push_back("ZELL_TEST_KEEP_OPEN");
    return env;
}

} // namespace testsupport
