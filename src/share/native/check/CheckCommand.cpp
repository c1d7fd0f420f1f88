// The tavik-check command: its options read, its help and usage texts, and each bundle checked
// or listed, with the reports written out.
#include "share/native/check/CheckCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "share/native/check/CodeList.h"
#include "share/native/check/FindingCodes.h"
#include "share/native/check/NearestName.h"
#include "share/native/check/Suppressions.h"

#ifndef TVK_VERSION
#error "TVK_VERSION must name the version"
#endif

namespace check {

// Turns a command line into a parsed command, runs the check or the code listing on the bundles it
// names, and makes an exit status of the result. runCommand is the outer guard around
// runUnguarded, which parses first, so a usage error is settled before any bundle is checked. Help
// and version win over the listing, and the listing over the check. A check gathers the outcomes
// of all bundles before formatting them, because the JSON and SARIF writers take them together.
// Reports go out through one ReportOutput, whose finish can replace the status when output was
// lost.
const char* const usageText =
    "usage: tavik-check [OPTION...] BUNDLE... [-- ARG...]\n"
    "  BUNDLE            a bundle directory (Example.app) or the launcher inside it; several\n"
    "                    are checked one after the other\n"
    "  --bundle BUNDLE   the same, for a path that begins with '-'\n"
    "  ARG...            command arguments as a user would pass them to the launcher\n"
    "  --format FORMAT   text (the default), json, sarif or gcc (the finding lines only)\n"
    "  --json            the same as --format json\n"
    "  --fail-on LEVEL   error, warning (the default), note or none: the least severity of a\n"
    "                    finding that makes the exit status 1 (an error makes it 2 always)\n"
    "  --ignore CODE     leave out the findings of CODE (may be given again)\n"
    "  --base DIR        sarif and gcc: name the files below DIR relative to it\n"
    "  -q, --quiet       text: the findings only, without the outcome\n"
    "  --home DIR        check the per-user configuration of another home\n"
    "  --no-user-config  check the bundle as shipped, without a per-user configuration\n"
    "  --load-runtime    also open the runtime library and find its entry (runs the\n"
    "                    library's initialisers)\n"
    "  --distribution    check the binaries as for notarisation: identity signatures, the\n"
    "                    hardened runtime, timestamps, entitlements, SDKs\n"
    "  --as-finder       check the start from Finder: working directory /, launchd's\n"
    "                    environment and LSEnvironment, no command arguments\n"
    "  --list-code       check nothing: print the bundle's code in signing order, one\n"
    "                    KIND<tab>PATH a line (code, executable, helper or bundle)\n"
    "  --version         print the version\n"
    "  -h, --help        print this help and the finding codes\n"
    "exit status: 0 the runtime would be called, nothing found; 1 it would be called, with a\n"
    "finding at or above --fail-on; 2 the launcher would fail, Finder would not open the\n"
    "bundle, or another error was found; 64 usage error (the worst of the bundles)\n";

namespace {

// The macro has to expand to a string literal, as it initialises a plain pointer here. The same
// text serves --version and the SARIF output, for usage errors too.
const char* const version = TVK_VERSION;

// Matches the name exactly, case included. On an unknown name it returns false and leaves `format`
// as it was, which requestedFormat relies on to keep the last format it could read.
bool parseFormat(const std::string& name, Format& format) {
    const std::pair<const char*, Format> formats[] = {
        {"text", Format::Text}, {"json", Format::Json}, {"sarif", Format::Sarif}, {"gcc", Format::Gcc}};
    for (const auto& f : formats) {
        if (name == f.first) {
            format = f.second;
            return true;
        }
    }
    return false;
}

// The format the command asks for, read as far as it can be, so that even a usage error is
// written in it.
Format requestedFormat(const std::vector<std::string>& args) {
    Format format = Format::Text;
    for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--json") {
            format = Format::Json;
        } else if (args[i] == "--format" && i + 1 < args.size()) {
            parseFormat(args[i + 1], format);
        } else if (args[i].compare(0, 9, "--format=") == 0) {
            // The prefix "--format=" is nine characters long, so the name starts at index 9.
            parseFormat(args[i].substr(9), format);
        }
    }
    return format;
}

std::string helpText() {
    std::string text = usageText;
    text += "finding codes (each described in share/doc/tavik/packaging.md):\n";
    for (const Rule& rule : findingRules()) {
        std::string line = "  " + rule.code;
        // Pads the code to column 25, but by at least one blank, so a long code pushes its row to
        // the right instead of being cut off by resize. A 10-character code makes a line of 12,
        // padded to 25; one of 30 makes 32, padded to 33. The severity is padded to column 34 in
        // the same way.
        line.resize(std::max<std::size_t>(line.size() + 1, 25), ' ');
        line += severityName(rule.severity);
        line.resize(std::max<std::size_t>(line.size() + 1, 34), ' ');
        text += line + rule.description + "\n";
    }
    return text;
}

// Resolves symbolic links and "..", against the working directory at the time the option is
// parsed. canonical fails for a path that does not exist, so a missing directory and a plain file
// both end in the same usage error.
std::string absoluteDirectory(const std::string& dir) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
    if (ec || !std::filesystem::is_directory(canonical, ec)) {
        throw UsageError("--base needs a directory: " + dir);
    }
    return canonical.string();
}

// The report's way out: each piece written, the system's error of the first write that failed
// kept (a stream fails once and then only stays failed, and later calls may change errno).
class ReportOutput {
public:
    explicit ReportOutput(std::ostream& stream) : out(stream) {}

    // Once the stream has failed, later pieces are dropped without being tried. errno is cleared
    // first, so that a value left by some earlier call is not taken for the reason of this
    // failure.
    ReportOutput& operator<<(const std::string& text) {
        if (out) {
            errno = 0;
            out << text;
            keepError();
        }
        return *this;
    }

    void flush() {
        if (out) {
            errno = 0;
            out.flush();
            keepError();
        }
    }

    // `status`, or 2 with a line on `err` when anything written was lost: a report that did
    // not arrive must not pass for a good one.
    int finish(std::ostream& err, int status) {
        flush();
        if (out) {
            return status;
        }
        err << "tavik-check: the report could not be written"
            << (error ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
        return 2;
    }

private:
    // `error` stays 0 when the stream failed without setting errno; finish then prints its message
    // without a reason.
    void keepError() {
        if (!out && error == 0) {
            error = errno;
        }
    }

    std::ostream& out;
    int error = 0;
};

} // namespace

// Throws UsageError at the first argument it cannot accept. Rules that involve several options are
// tested after the loop, so the order in which they were given does not matter. A new option has
// to be handled in the chain below, and in `takesValue` too if it has a value.
Command parseCommand(const std::vector<std::string>& args) {
    Command c;
    bool homeChosen = false;
    bool formatChosen = false;
    bool failOnChosen = false;
    bool checkOption = false; // an option other than --list-code and --bundle
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (a == "--") {
            // Everything after "--" is taken as it stands, even words that look like options. A
            // "--" at the very end leaves the arguments empty.
            c.options.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        // An option's value follows it, or its '='.
        std::string value;
        bool inlineValue = false;
        const std::string::size_type eq = a.find('=');
        // Only words that begin with "--" are split, so a bundle path may contain '='.
        // "--format=json" gives the value "json" and leaves "--format" in `a`; the value must be
        // cut out first, since `a` is then shortened. Only the first '=' splits, so a value may
        // hold more of them.
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            inlineValue = true;
        }
        // Gives the option's value and also leaves it in `value`, where the error texts can use
        // it. A separate value advances `i`, so the loop does not read it again as an option or
        // bundle; call this once per option at most. An empty value is refused in both forms. A
        // value may begin with '-', which is what lets --bundle name such a path.
        const auto takeValue = [&](const char* what) {
            if (!inlineValue) {
                if (i + 1 >= args.size() || args[i + 1].empty()) {
                    throw UsageError(a + " needs " + what);
                }
                value = args[++i];
            } else if (value.empty()) {
                throw UsageError(a + " needs " + what);
            }
            return value;
        };
        const bool takesValue =
            a == "--format" || a == "--fail-on" || a == "--ignore" || a == "--base" || a == "--home" ||
            a == "--bundle";
        // Without this test "--quiet=no" would be taken as --quiet and its value silently ignored.
        if (inlineValue && !takesValue) {
            throw UsageError(a + " takes no value");
        }
        // The list of code is the same whatever the check would be asked to do.
        if (!a.empty() && a[0] == '-' && a != "--list-code" && a != "--bundle") {
            checkOption = true;
        }
        if (a == "--help" || a == "-h") {
            c.help = true;
        } else if (a == "--version") {
            c.version = true;
        } else if (a == "-q" || a == "--quiet") {
            c.quiet = true;
        } else if (a == "--json" || a == "--format") {
            Format format = Format::Json;
            if (a == "--format" && !parseFormat(takeValue("a format"), format)) {
                throw UsageError("unknown format " + value + "; give text, json, sarif or gcc");
            }
            // Repeating the same format is accepted, so "--json --format json" passes, while
            // "--json --format gcc" is an error.
            if (formatChosen && format != c.format) {
                throw UsageError("give one format");
            }
            formatChosen = true;
            c.format = format;
        } else if (a == "--fail-on") {
            const std::pair<const char*, FailOn> levels[] = {{"error", FailOn::Error},
                                                             {"warning", FailOn::Warning},
                                                             {"note", FailOn::Note},
                                                             {"none", FailOn::None}};
            const std::string level = takeValue("a severity");
            const auto found = std::find_if(std::begin(levels), std::end(levels),
                                            [&](const auto& l) { return level == l.first; });
            if (found == std::end(levels)) {
                throw UsageError("unknown severity " + level + "; give error, warning, note or none");
            }
            // Stricter than the format: a second --fail-on is refused even when it names the same
            // level.
            if (failOnChosen) {
                throw UsageError("give --fail-on once");
            }
            failOnChosen = true;
            c.failOn = found->second;
        } else if (a == "--ignore") {
            const std::string code = takeValue("a finding code");
            const std::vector<std::string> known = findingCodeNames();
            if (std::find(known.begin(), known.end(), code) == known.end()) {
                const std::string near = nearestName(code, known);
                throw UsageError("unknown finding code " + code +
                                 (near.empty() ? std::string() : "; did you mean " + near + "?"));
            }
            if (!isSuppressible(code)) {
                throw UsageError(code + " cannot be ignored: the launcher would fail");
            }
            c.options.ignore.push_back(code);
        } else if (a == "--base") {
            c.base = absoluteDirectory(takeValue("a directory"));
        } else if (a == "--load-runtime") {
            c.options.loadRuntime = true;
        } else if (a == "--distribution") {
            c.options.distribution = true;
        } else if (a == "--as-finder") {
            c.options.asFinder = true;
        } else if (a == "--list-code") {
            c.listCode = true;
        } else if (a == "--home" || a == "--no-user-config") {
            // One flag covers both options, so giving either twice is refused as well as giving
            // the two together.
            if (homeChosen) {
                throw UsageError("give --home or --no-user-config once");
            }
            homeChosen = true;
            if (a == "--no-user-config") {
                c.options.home = Options::Home::None;
            } else {
                c.options.home = Options::Home::Given;
                c.options.homeDir = takeValue("a directory");
            }
        } else if (a == "--bundle") {
            c.bundles.push_back(takeValue("a path"));
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            c.bundles.push_back(a);
        }
    }
    // Tested after the loop because --base may come before the --format it depends on.
    if (!c.base.empty() && c.format != Format::Sarif && c.format != Format::Gcc) {
        throw UsageError("--base is for --format sarif or gcc");
    }
    if (c.bundles.empty() && !c.help && !c.version) {
        throw UsageError("no bundle given");
    }
    if (c.options.asFinder && !c.options.args.empty()) {
        throw UsageError("--as-finder takes no command arguments: Finder passes none");
    }
    if (c.listCode && (checkOption || !c.options.args.empty())) {
        throw UsageError("--list-code takes no other option and no command arguments");
    }
    return c;
}

namespace {

int runUnguarded(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Command c;
    try {
        c = parseCommand(args);
    } catch (const UsageError& e) {
        // JSON and SARIF usage errors go to `out` as documents, so that a program reading the
        // output still gets something it can parse. The text and gcc formats write to `err` with
        // the usage text, and leave `out` empty.
        switch (requestedFormat(args)) {
        case Format::Json:
            out << usageErrorJson(e.what());
            break;
        case Format::Sarif:
            out << usageErrorSarif(e.what(), findingRules(), version);
            break;
        case Format::Text:
        case Format::Gcc:
            err << "tavik-check: " << escapeText(e.what()) << "\n" << usageText;
            break;
        }
        out.flush();
        return usageStatus;
    }
    ReportOutput report(out);
    if (c.help) {
        report << helpText();
        return report.finish(err, 0);
    }
    if (c.version) {
        report << "tavik-check " + std::string(version) + "\n";
        return report.finish(err, 0);
    }

    if (c.listCode) {
        for (const std::string& bundle : c.bundles) {
            try {
                report << formatCodeList(listCode(bundle));
            } catch (const BundleError& e) {
                // Flushes the lists already written before the message goes to `err`, so the two
                // keep their order where both streams end up in one place. The first bundle that
                // fails ends the listing; the lists of those before it stay printed.
                report.flush();
                err << "tavik-check: " << escapeText(e.what()) << "\n";
                return report.finish(err, usageStatus);
            } catch (const CodeListError& e) {
                report.flush();
                err << "tavik-check: " << escapeText(e.what()) << "\n";
                return report.finish(err, 2);
            }
        }
        return report.finish(err, 0);
    }

    std::vector<Outcome> outcomes;
    int status = 0;
    for (const std::string& bundle : c.bundles) {
        // A copy for each bundle, so that the shared options in `c` stay unchanged from one bundle
        // to the next.
        Options options = c.options;
        options.bundle = bundle;
        Outcome o;
        try {
            o.report = checkBundle(options);
        } catch (const BundleError& e) {
            // A bundle that cannot be checked does not stop the others. An outcome holds either a
            // report or an error, and the text and gcc output below relies on that when it reads
            // the error of an outcome without a report.
            o.error = e;
        }
        // The highest status wins: bundles ending in 0, 2 and 1 give 2.
        status = std::max(status, o.exitStatus(c.failOn));
        outcomes.push_back(std::move(o));
    }

    switch (c.format) {
    case Format::Json:
        report << formatJson(outcomes, outcomes.size() > 1, c.failOn, findingRules());
        break;
    case Format::Sarif:
        report << formatSarif(outcomes, c.failOn, findingRules(), c.base, version);
        break;
    case Format::Text:
    case Format::Gcc:
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const Outcome& o = outcomes[i];
            if (!o.report) {
                report.flush();
                err << "tavik-check: " << escapeText(o.error->what()) << "\n";
                continue;
            }
            if (c.format == Format::Gcc) {
                report << formatGcc(*o.report, c.base);
            } else {
                // In text format a blank line separates a bundle's report from what came before;
                // quiet output has none, so its lines are findings only.
                report << (i > 0 && !c.quiet ? "\n" : "") << formatText(*o.report, c.quiet);
            }
        }
        break;
    }
    return report.finish(err, status);
}

} // namespace

// The last guard: standard exceptions that runUnguarded lets through end here with status 2.
// bad_alloc has to be caught before std::exception, its base class, or its own handler would never
// run.
int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        return runUnguarded(args, out, err);
    } catch (const std::bad_alloc&) {
        // Memory ran out outside every step's guard (reading the arguments, making the
        // report): a line that needs none.
        err << "tavik-check: the check failed: Out of memory\n";
    } catch (const std::exception& e) {
        err << "tavik-check: the check failed: " << e.what() << "\n";
    }
    err.flush();
    return 2;
}

} // namespace check
