// The launcher's errors: messages with their source position, the exceptions thrown with them,
// their ERROR records, and the joining of two messages into one.
#include "share/native/common/ErrorHandling.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "share/native/common/Log.h"

namespace {

bool isWhitespace(char c) {
    // The cast matters: isspace is undefined for a negative value other than EOF, which a char
    // above 127 can be.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::string makeMessage(const std::runtime_error& e, const SourceCodePos& pos) {
    return (tstrings::any() << sourceFileName(pos.file) << "(" << pos.line << ") at "
                            << (pos.function ? pos.function : "") << "(): " << e.what())
        .str();
}

TvkError<std::runtime_error> makeException(const char* msg, const SourceCodePos& pos,
                                           FailureCause cause) {
    return TvkError<std::runtime_error>(std::runtime_error(msg), pos, std::move(cause));
}

TvkError<std::runtime_error> makeException(const tstrings::any& msg, const SourceCodePos& pos,
                                           FailureCause cause) {
    return TvkError<std::runtime_error>(std::runtime_error(msg.str()), pos, std::move(cause));
}

void reportError(const SourceCodePos& pos, const std::runtime_error& e) {
    // what() is virtual, so a TvkError is logged with the position of its throw site besides the
    // one given here.
    Logger::defaultLogger().log(Logger::ERROR, sourceFileName(pos.file).c_str(), pos.line,
                                pos.function,
                                std::string("Exception with message '") + e.what() + "' caught");
}

void reportUnknownError(const SourceCodePos& pos) {
    Logger::defaultLogger().log(Logger::ERROR, sourceFileName(pos.file).c_str(), pos.line,
                                pos.function, std::string("Unknown exception caught"));
}

std::string lastCRTError() {
    // Call this right after the failure, since later library calls may change errno.
    return std::strerror(errno);
}

std::string joinErrorMessages(const std::string& a, const std::string& b) {
    std::string result(a);
    while (!result.empty() && isWhitespace(result.back())) {
        result.pop_back();
    }

    std::string joiner;
    if (!result.empty()) {
        // Searched in a string of known length: a NUL byte in `a` is no punctuation mark.
        joiner = std::string(";.,:!?").find(result.back()) != std::string::npos ? " " : ". ";
    }

    std::size_t first = 0;
    std::size_t last = b.size();
    while (first < last && isWhitespace(b[first])) {
        ++first;
    }
    while (last > first && isWhitespace(b[last - 1])) {
        --last;
    }
    // Returns before the joiner is added, so a blank second message leaves no dangling ". ".
    if (first == last) {
        return result;
    }
    return result + joiner + b.substr(first, last - first);
}
