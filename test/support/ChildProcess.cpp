#include "ChildProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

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

int makeTempFile() {
    char name[] = "/tmp/tvk-child-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    unlink(name);
    return fd;
}

ChildResult forkAndWait(const std::function<void()>& inChild) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const int outFd = makeTempFile();
    const int errFd = makeTempFile();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        inChild();
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ChildResult result;
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = readAll(outFd);
    result.err = readAll(errFd);
    close(outFd);
    close(errFd);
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

std::vector<std::string> ChildResult::errLines() const { return splitLines(err); }
std::vector<std::string> ChildResult::outLines() const { return splitLines(out); }

ChildResult runInChild(const std::function<int()>& body) {
    return forkAndWait([&body] {
        int code = 126;
        try {
            code = body();
        } catch (...) {
            code = 125;
        }
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        _exit(code);
    });
}

ChildResult runProcess(const std::vector<std::string>& argv,
                       const std::vector<std::string>& envChanges, const std::string& workDir) {
    return forkAndWait([&] {
        for (const std::string& change : envChanges) {
            const std::size_t eq = change.find('=');
            if (eq == std::string::npos) {
                unsetenv(change.c_str());
            } else {
                setenv(change.substr(0, eq).c_str(), change.substr(eq + 1).c_str(), 1);
            }
        }
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            _exit(124);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(123);
    });
}

} // namespace testsupport
