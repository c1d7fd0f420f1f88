// The tests' children: the fork, the capture of their output in unlinked files, their wait, and
// the programs run under the identity, limits and environment a test gives.
#include "test/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test/support/ArgVector.h"
#include "test/support/PrivilegeDrop.h"
#include "test/support/TempDir.h"

namespace testsupport {

namespace {

std::string readAll(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// An unlinked temporary file, open for reading and writing. Closed on exec: a program that a
// child runs gets it only as the standard stream it was duplicated to, with no spare copy.
int makeTempFile() {
    std::string name = tempBase() + "/tvk-child-XXXXXX";
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("mkostemp failed for " + name + ": " + std::strerror(errno));
    }
    unlink(name.c_str());
    return fd;
}

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int descriptor) : fd(descriptor) {}
    ~Fd() { close(fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd; }

private:
    int fd;
};

// While alive, SIGCHLD has its default disposition if it was ignored (or set to reap
// children by itself): the kernel would otherwise dispose of the child, and waitpid() would
// find none to wait for.
class DefaultChildSignal {
public:
    DefaultChildSignal() {
        struct sigaction current {};
        if (sigaction(SIGCHLD, nullptr, &current) != 0) {
            return;
        }
        const bool reapedByKernel =
            (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) ||
            (current.sa_flags & SA_NOCLDWAIT);
        if (reapedByKernel) {
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset(&byDefault.sa_mask);
            changed = sigaction(SIGCHLD, &byDefault, &saved) == 0;
        }
    }
    ~DefaultChildSignal() {
        if (changed) {
            sigaction(SIGCHLD, &saved, nullptr);
        }
    }
    DefaultChildSignal(const DefaultChildSignal&) = delete;
    DefaultChildSignal& operator=(const DefaultChildSignal&) = delete;

private:
    struct sigaction saved {};
    bool changed = false;
};

ChildResult forkAndWait(const std::function<void()>& inChild) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const Fd outFd(makeTempFile());
    const Fd errFd(makeTempFile());
    const DefaultChildSignal childSignal;
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
    if (pid == 0) {
        dup2(outFd.get(), 1);
        dup2(errFd.get(), 2);
        inChild();
        _exit(childexit::fellThrough);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
        }
    }
    ChildResult result;
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = readAll(outFd.get());
    result.err = readAll(errFd.get());
    return result;
}

} // namespace

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

void applyEnvChanges(const std::vector<std::string>& changes) {
    for (const std::string& change : changes) {
        const std::size_t eq = change.find('=');
        if (eq == std::string::npos) {
            unsetenv(change.c_str());
        } else {
            setenv(change.substr(0, eq).c_str(), change.substr(eq + 1).c_str(), 1);
        }
    }
}

std::vector<std::string> ChildResult::errLines() const {
    return splitLines(err);
}
std::vector<std::string> ChildResult::outLines() const {
    return splitLines(out);
}

std::optional<std::string> ChildResult::skipReason() const {
    if (!exited || exitCode != childexit::setUpSkipped) {
        return std::nullopt;
    }
    const std::vector<std::string> lines = errLines();
    return lines.empty() ? std::string("the child skipped without a reason") : lines.back();
}

int skipChild(const std::string& reason) {
    std::cerr << reason << std::endl;
    return childexit::setUpSkipped;
}

ChildResult runInChild(const std::function<int()>& body) {
    return forkAndWait([&body] {
        int code = childexit::fellThrough;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            code = childexit::bodyThrew;
        } catch (...) {
            code = childexit::bodyThrewUnknown;
        }
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        _exit(code);
    });
}

ChildResult runProcess(const std::vector<std::string>& argv,
                       const std::vector<std::string>& envChanges, const std::string& workDir,
                       Identity identity, const ProcessLimits& limits) {
    return forkAndWait([&] {
        applyEnvChanges(envChanges);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            _exit(childexit::cannotEnterWorkDir);
        }
        if (identity == Identity::Nobody && geteuid() == 0 && !dropToNobody()) {
            _exit(childexit::cannotDropPrivileges);
        }
        if (limits.addressSpace != 0) {
            const struct rlimit bytes = {limits.addressSpace, limits.addressSpace};
            if (setrlimit(RLIMIT_AS, &bytes) != 0) {
                _exit(childexit::cannotLimit);
            }
        }
        if (limits.cpuSeconds != 0) {
            const struct rlimit cpu = {limits.cpuSeconds, limits.cpuSeconds};
            if (setrlimit(RLIMIT_CPU, &cpu) != 0) {
                _exit(childexit::cannotLimit);
            }
        }
        if (limits.openFiles != 0) {
            // The limit counts from the standard streams: what this process inherited from
            // its own starter (a test driver's pipes) is not passed on.
            bool closed = false;
#ifdef __linux__
            closed = close_range(3, ~0U, 0) == 0;
#endif
            for (int fd = 3; !closed && fd < 1024; ++fd) {
                close(fd);
            }
            const struct rlimit files = {limits.openFiles, limits.openFiles};
            if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
                _exit(childexit::cannotLimit);
            }
        }
        ArgVector args(argv);
        alarm(limits.timeoutSeconds);
        execv(args.argv()[0], args.argv());
        _exit(childexit::cannotExec);
    });
}

} // namespace testsupport
