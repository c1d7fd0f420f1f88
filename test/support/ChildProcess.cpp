// The tests' children: the fork, the capture of their output in unlinked files, their wait, and
// the programs run under the identity, limits and environment a test gives.
#include "test/support/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <iostream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test/support/ArgVector.h"
#include "test/support/PrivilegeDrop.h"
#include "test/support/TempDir.h"

extern char** environ;

namespace testsupport {

namespace {

std::string readAll(int fd) {
    std::string text;
    // The child wrote through a duplicate of this descriptor, which shares its file offset, so the
    // offset stands at the end of the output until it is moved back.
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
    // mkostemp() replaces the X characters in place, so the string has to be writable, and
    // afterwards it holds the real name that unlink() needs.
    std::string name = tempBase() + "/tvk-child-XXXXXX";
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("mkostemp failed for " + name + ": " + std::strerror(errno));
    }
    // The file lives on until its last descriptor is closed, so nothing is left behind even if the
    // process dies.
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
        // sa_handler is meaningful only without SA_SIGINFO, as the two kinds of handler may share
        // storage.
        const bool reapedByKernel =
            (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) ||
            (current.sa_flags & SA_NOCLDWAIT);
        if (reapedByKernel) {
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset(&byDefault.sa_mask);
            // Stays false when the call fails, so the destructor restores only what was really
            // replaced.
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

// Waits for the child `pid` and collects what it wrote to `outFd` and `errFd`.
ChildResult waitAndCollect(pid_t pid, const Fd& outFd, const Fd& errFd) {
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

void flushStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

ChildResult forkAndWait(const std::function<void()>& inChild) {
    flushStreams();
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
    return waitAndCollect(pid, outFd, errFd);
}

// The environment `changes` make of this process's, in the order setenv() and unsetenv()
// would leave it: a variable set again keeps its place, a new one comes last.
std::vector<std::string> environmentAfter(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        const auto same = [&name](const std::string& v) {
            return v.compare(0, name.size(), name) == 0 && v.size() > name.size() &&
                   v[name.size()] == '=';
        };
        if (change.find('=') == std::string::npos) {
            env.erase(std::remove_if(env.begin(), env.end(), same), env.end());
            continue;
        }
        const auto found = std::find_if(env.begin(), env.end(), same);
        if (found != env.end()) {
            *found = change;
        } else {
            env.push_back(change);
        }
    }
    return env;
}

// What a child does before it runs the program: system calls only, on what the parent made
// ready, since a child started by vfork() runs on the parent's memory until execve() (no
// allocation, no library state touched).
struct ProgramStart {
    int outFd;
    int errFd;
    const char* workDir; // null: stay
    struct rlimit addressSpace;
    bool limitAddressSpace;
    struct rlimit cpu;
    bool limitCpu;
    struct rlimit files;
    bool limitFiles;
    unsigned timeoutSeconds;
    char** argv;
    char** envp;
};

ProgramStart startOf(int outFd, int errFd, const std::string& workDir, const ProcessLimits& limits,
                     char** argv, char** envp) {
    ProgramStart s{};
    s.outFd = outFd;
    s.errFd = errFd;
    s.workDir = workDir.empty() ? nullptr : workDir.c_str();
    s.addressSpace = {limits.addressSpace, limits.addressSpace};
    s.limitAddressSpace = limits.addressSpace != 0;
    s.cpu = {limits.cpuSeconds, limits.cpuSeconds};
    s.limitCpu = limits.cpuSeconds != 0;
    s.files = {limits.openFiles, limits.openFiles};
    s.limitFiles = limits.openFiles != 0;
    s.timeoutSeconds = limits.timeoutSeconds;
    s.argv = argv;
    s.envp = envp;
    return s;
}

[[noreturn]] __attribute__((noinline)) void startProgram(const ProgramStart& s) {
    dup2(s.outFd, 1);
    dup2(s.errFd, 2);
    if (s.workDir != nullptr && chdir(s.workDir) != 0) {
        _exit(childexit::cannotEnterWorkDir);
    }
    if ((s.limitAddressSpace && setrlimit(RLIMIT_AS, &s.addressSpace) != 0) ||
        (s.limitCpu && setrlimit(RLIMIT_CPU, &s.cpu) != 0)) {
        _exit(childexit::cannotLimit);
    }
    if (s.limitFiles) {
        bool closed = false;
#ifdef __linux__
        closed = close_range(3, ~0U, 0) == 0;
#endif
        for (int fd = 3; !closed && fd < 1024; ++fd) {
            close(fd);
        }
        if (setrlimit(RLIMIT_NOFILE, &s.files) != 0) {
            _exit(childexit::cannotLimit);
        }
    }
    alarm(s.timeoutSeconds);
    execve(s.argv[0], s.argv, s.envp);
    _exit(childexit::cannotExec);
}

} // namespace

// Empty lines in the middle are kept: "a\n\nb" gives "a", "", "b". Empty text gives no lines.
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
        // Only the first equals sign separates: "A=b=c" sets A to "b=c", and "A=" sets it to the
        // empty string instead of removing it.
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
        // An exception must not leave this callback, or it would unwind into the child's copy of
        // the test's own stack and go on running tests there.
        try {
            code = body();
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            code = childexit::bodyThrew;
        } catch (...) {
            code = childexit::bodyThrewUnknown;
        }
        // _exit() flushes nothing, so buffered output would be lost without this.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        _exit(code);
    });
}

ChildResult runProcess(const std::vector<std::string>& argv,
                       const std::vector<std::string>& envChanges, const std::string& workDir,
                       Identity identity, const ProcessLimits& limits) {
    if (identity == Identity::Nobody && geteuid() == 0) {
        // The switch of identity goes through the C library's own state (every thread is
        // switched), which a child on this process's memory must not touch: so a copy.
        return forkAndWait([&] {
            applyEnvChanges(envChanges);
            if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
                _exit(childexit::cannotEnterWorkDir);
            }
            if (!dropToNobody()) {
                _exit(childexit::cannotDropPrivileges);
            }
            ArgVector args(argv);
            startProgram(startOf(1, 2, "", limits, args.argv(), environ));
        });
    }
    // Everything the child needs is made here; the child is started with vfork(), which copies
    // none of this process's memory (a fork of a large test process costs more than the
    // program it starts).
    ArgVector args(argv);
    ArgVector env(environmentAfter(envChanges));
    flushStreams();
    const Fd outFd(makeTempFile());
    const Fd errFd(makeTempFile());
    const DefaultChildSignal childSignal;
    const ProgramStart start =
        startOf(outFd.get(), errFd.get(), workDir, limits, args.argv(), env.argv());
    // No handler of this process may run in the child on this process's memory: signals wait
    // until the child has set its handlers back to the default (execve() would anyway).
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
#ifdef __linux__
    const pid_t pid = vfork();
#else
    const pid_t pid = fork(); // elsewhere vfork() may be marked obsolete: a plain copy
#endif
    if (pid == 0) {
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction current {};
            if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
                current.sa_handler != SIG_DFL) {
                struct sigaction byDefault {};
                byDefault.sa_handler = SIG_DFL;
                sigaction(sig, &byDefault, nullptr);
            }
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
        startProgram(start);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        throw std::runtime_error(std::string("the child could not be made: ") +
                                 std::strerror(errno));
    }
    return waitAndCollect(pid, outFd, errFd);
}

} // namespace testsupport
