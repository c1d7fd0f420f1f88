// The launcher's errors: source positions, exceptions that carry their position and cause, and
// the helpers that report a failure and go on.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "share/native/common/FailureKind.h"
#include "share/native/common/tstrings.h"

// Position of a throw, log or guard site: the source path below src/ without extension,
// the bare function name and the line. All three are fixed values written at the site.
struct SourceCodePos {
    const char* file;
    const char* function;
    int line;
};

// Sites write `TVK_POS("function", line)`; each source file defines `thisSourceFile`.
#define TVK_POS(function, line) (SourceCodePos{thisSourceFile, function, line})

class TvkErrorBase {
public:
    // The message as the throw site gave it, without the position.
    virtual const char* rawMessage() const = 0;

    // What the throw site said of the failure's cause; a General one when it said nothing.
    const FailureCause& cause() const { return failureCause; }
    // For a caller that knows better what failed (the per-user configuration is being read):
    // `catch (TvkErrorBase& e) { e.setCause(...); throw; }`.
    void setCause(FailureCause c) { failureCause = std::move(c); }

protected:
    TvkErrorBase() = default;
    explicit TvkErrorBase(FailureCause c) : failureCause(std::move(c)) {}
    ~TvkErrorBase() = default;

private:
    FailureCause failureCause;
};

// "file(line) at function(): what", the file being sourceFileName(pos.file) and a null
// function "": makeMessage(runtime_error("No file"), {"share/x/CfgFile", "load", 157}) gives
// "CfgFile(157) at load(): No file". Throws only what allocation throws.
std::string makeMessage(const std::runtime_error& e, const SourceCodePos& pos);

// An exception of type Base whose what() is makeMessage(e, pos) and whose rawMessage() is
// e.what() alone.
template <class Base> class TvkError : public TvkErrorBase, public Base {
public:
    TvkError(const Base& e, const SourceCodePos& pos) : Base(e), msg(makeMessage(e, pos)) {}
    TvkError(const Base& e, const SourceCodePos& pos, FailureCause c)
        : TvkErrorBase(std::move(c)), Base(e), msg(makeMessage(e, pos)) {}

    const char* rawMessage() const override { return Base::what(); }
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

// The error to throw at `pos` with the message `msg`; what() then carries the position, cause()
// is `cause`.
TvkError<std::runtime_error> makeException(const char* msg, const SourceCodePos& pos,
                                           FailureCause cause = FailureCause());
TvkError<std::runtime_error> makeException(const tstrings::any& msg, const SourceCodePos& pos,
                                           FailureCause cause = FailureCause());

// One ERROR record on the default logger, whatever its threshold, at `pos`:
// "Exception with message '<e.what()>' caught".
void reportError(const SourceCodePos& pos, const std::runtime_error& e);
// The same for an exception of unknown type: "Unknown exception caught".
void reportUnknownError(const SourceCodePos& pos);

// strerror() of the current errno.
std::string lastCRTError();

// Runs `body`. A std::runtime_error that leaves it is reported with reportError(pos, e),
// anything else with reportUnknownError(pos); either way the caller goes on. Returns whether
// `body` completed. A failure while reporting (an exhausted heap) still propagates.
template <class Body> bool reportFailureAndGoOn(const SourceCodePos& pos, Body&& body) {
    try {
        body();
        return true;
    } catch (const std::runtime_error& e) {
        reportError(pos, e);
    } catch (...) {
        reportUnknownError(pos);
    }
    return false;
}

// As reportFailureAndGoOn, for a body whose own errors are std::runtime_error: only those are
// reported and passed over. Anything else, std::bad_alloc above all, propagates to the caller,
// so that an exhausted heap is never taken for the condition the caller goes on after.
template <class Body> bool reportRuntimeErrorAndGoOn(const SourceCodePos& pos, Body&& body) {
    try {
        body();
        return true;
    } catch (const std::runtime_error& e) {
        reportError(pos, e);
    }
    return false;
}

// `a` without trailing white space, then `b` without leading and trailing white space, joined
// by ". " ("Failed  " and " no file\n" give "Failed. no file"), by " " when `a` then ends in one
// of ";.,:!?" ("Failed:" and "x" give "Failed: x"), by nothing when `a` is then empty; a blank
// `b` leaves the trimmed `a` alone.
std::string joinErrorMessages(const std::string& a, const std::string& b);
