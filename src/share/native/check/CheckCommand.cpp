#include "share/native/check/CheckCommand.h"

#include <exception>

#include "share/native/check/CheckOutput.h"

namespace check {

const char* const usageText =
    "usage: tavik-check [--json] [--home DIR | --no-user-config] [--load-runtime] "
    "[--distribution] [--as-finder] BUNDLE [-- ARG...]\n"
    "  BUNDLE            the bundle directory (Example.app) or the launcher inside it\n"
    "  ARG...            command arguments as a user would pass them to the launcher\n"
    "  --json            print one JSON object instead of text\n"
    "  --home DIR        check the per-user configuration of another home\n"
    "  --no-user-config  check the bundle as shipped, without a per-user configuration\n"
    "  --load-runtime    also open the runtime library and find its entry (runs the\n"
    "                    library's initialisers)\n"
    "  --distribution    check the binaries as for notarisation: identity signatures, the\n"
    "                    hardened runtime, timestamps, entitlements, SDKs\n"
    "  --as-finder       check the start from Finder: working directory /, launchd's\n"
    "                    environment and LSEnvironment, no command arguments\n"
    "exit status: 0 would start, nothing found; 1 would start, with warnings; 2 would fail;\n"
    "64 usage error\n";

Command parseCommand(const std::vector<std::string>& args) {
    Command c;
    bool homeChosen = false;
    bool haveBundle = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            c.options.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (a == "--help" || a == "-h") {
            c.help = true;
        } else if (a == "--json") {
            c.json = true;
        } else if (a == "--load-runtime") {
            c.options.loadRuntime = true;
        } else if (a == "--distribution") {
            c.options.distribution = true;
        } else if (a == "--as-finder") {
            c.options.asFinder = true;
        } else if (a == "--home" || a == "--no-user-config") {
            if (homeChosen) {
                throw UsageError("give --home or --no-user-config once");
            }
            homeChosen = true;
            if (a == "--no-user-config") {
                c.options.home = Options::Home::None;
            } else {
                if (i + 1 >= args.size() || args[i + 1].empty()) {
                    throw UsageError("--home needs a directory");
                }
                c.options.home = Options::Home::Given;
                c.options.homeDir = args[++i];
            }
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else if (haveBundle) {
            throw UsageError("one bundle only; command arguments follow \"--\"");
        } else {
            c.options.bundle = a;
            haveBundle = true;
        }
    }
    if (!haveBundle && !c.help) {
        throw UsageError("no bundle given");
    }
    if (c.options.asFinder && !c.options.args.empty()) {
        throw UsageError("--as-finder takes no command arguments: Finder passes none");
    }
    return c;
}

int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        const Command c = parseCommand(args);
        if (c.help) {
            out << usageText;
            return 0;
        }
        const Report report = checkBundle(c.options);
        out << (c.json ? formatJson(report) : formatText(report));
        out.flush();
        return report.exitStatus();
    } catch (const UsageError& e) {
        err << "tavik-check: " << escapeText(e.what()) << "\n" << usageText;
        return usageStatus;
    }
}

} // namespace check
