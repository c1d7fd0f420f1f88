// The output of tavik-check: reports as text, compiler-style lines, JSON and SARIF, and the
// finding codes as SARIF rules.
#include "share/native/check/CheckOutput.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "share/native/check/FindingCodes.h"
#include "share/native/common/tstrings.h"

namespace check {

namespace {

// Keeps "no value" apart from text in the JSON reports: a default-constructed Json is null, so an
// empty string becomes null and other text goes through jsonText.
nlohmann::ordered_json textOrNull(const std::string& s) {
    return s.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(jsonText(s));
}

// The Mach-O files, when there are any: each with its slices, one line each.
std::string binariesText(const std::vector<Binary>& binaries) {
    // Returning nothing here leaves out the heading as well, so a report without binaries has no
    // "binaries:" section at all; other sections of formatText print "(none)" instead.
    if (binaries.empty()) {
        return std::string();
    }
    std::string out = "binaries:\n";
    for (const Binary& b : binaries) {
        out += "  " + escapeText(b.path) + (b.entry.empty() ? "" : " entry " + escapeText(b.entry));
        out += b.problem.empty() ? "\n" : ": broken: " + escapeText(b.problem) + "\n";
        for (const BinarySlice& s : b.slices) {
            out += "    " + s.arch + ": platform " + (s.platform.empty() ? "(none)" : s.platform) +
                   ", minos " + (s.minos.empty() ? "(none)" : s.minos) + ", sdk " +
                   (s.sdk.empty() ? "(none)" : s.sdk) + ", signature " + s.signature;
            if (s.hardenedRuntime) {
                out += ", hardened runtime";
            }
            if (s.timestamp) {
                out += ", timestamp";
            }
            // The flag, not the size, decides: a signature with an empty entitlement list prints
            // "0 entitlements", while a slice without entitlements prints nothing. binariesJson
            // makes the same distinction.
            if (s.hasEntitlements) {
                out += ", " + std::to_string(s.entitlements.size()) + " entitlements";
            }
            out += "\n";
        }
    }
    return out;
}

nlohmann::ordered_json binariesJson(const std::vector<Binary>& binaries) {
    using Json = nlohmann::ordered_json;
    Json list = Json::array();
    for (const Binary& b : binaries) {
        Json slices = Json::array();
        for (const BinarySlice& s : b.slices) {
            // Starts as null and becomes an array only when the slice has entitlements, so readers
            // can tell null (none present) from [] (present but empty).
            Json entitlements;
            if (s.hasEntitlements) {
                entitlements = Json::array();
                for (const std::string& e : s.entitlements) {
                    entitlements.push_back(jsonText(e));
                }
            }
            slices.push_back(Json{{"architecture", s.arch},
                                  {"platform", textOrNull(s.platform)},
                                  {"minos", textOrNull(s.minos)},
                                  {"sdk", textOrNull(s.sdk)},
                                  {"signature", s.signature},
                                  {"hardenedRuntime", s.hardenedRuntime},
                                  {"timestamp", s.timestamp},
                                  {"entitlements", entitlements}});
        }
        list.push_back(Json{{"path", jsonText(b.path)},
                            {"entry", textOrNull(b.entry)},
                            {"problem", textOrNull(b.problem)},
                            {"slices", slices}});
    }
    return list;
}

} // namespace

// For output read line by line: a control character such as a newline in a file name would
// otherwise split one finding or report line in two.
std::string escapeText(const std::string& s) {
    return tstrings::escaped(s, tstrings::EscapeSet::Controls);
}

// For strings that go into a Json value. dump() throws on text that is not valid UTF-8, and paths
// can hold arbitrary bytes, so they must pass through here first. Control characters may stay,
// because dump() writes them as JSON escapes.
std::string jsonText(const std::string& s) {
    return tstrings::escaped(s, tstrings::EscapeSet::InvalidBytes);
}

namespace {

using Json = nlohmann::ordered_json;

// Text the tool writes itself shows control characters escaped; the launcher's own message
// stays byte for byte what the launcher prints.
std::string messageText(const Diagnostic& d) {
    // The code is compared by name, as Diagnostic carries it as text. Only the JSON and SARIF
    // reports come through here; findingLine escapes each message, the launcher's too, to keep a
    // finding on one line.
    const bool launchersLine = d.code == findingCode(Code::LauncherError).name ||
                               d.code == findingCode(Code::UnsafeUserConfiguration).name;
    return launchersLine ? jsonText(d.message) : escapeText(d.message);
}

std::string findingLine(const Diagnostic& d, const std::string& file) {
    std::string out;
    if (!file.empty() && d.line > 0) {
        out += escapeText(file) + ":" + std::to_string(d.line) + ": ";
    } else if (!file.empty()) {
        out += escapeText(file) + ": ";
    }
    out += std::string(severityName(d.severity)) + ": " + escapeText(d.message);
    if (!d.suggestion.empty()) {
        out += " (suggestion: " + escapeText(d.suggestion) + ")";
    }
    return out + " [" + d.code + "]\n";
}

// The file a finding is about: its own, else the bundle directory, else the launcher.
std::string locationOf(const Report& r, const Diagnostic& d) {
    if (!d.file.empty()) {
        return d.file;
    }
    return r.bundle.empty() ? r.launcher : r.bundle;
}

// `path` relative to `base` when it lies below it (or is it); empty otherwise.
bool relativeTo(const std::string& base, const std::string& path, std::string& rel) {
    // compare() also fails when `path` is shorter than `base`, so the indexing further down stays
    // in range. On false, `rel` is left as the caller had it, so callers must test the result
    // before using it.
    if (base.empty() || path.compare(0, base.size(), base) != 0) {
        return false;
    }
    if (path.size() == base.size()) {
        rel = ".";
        return true;
    }
    // A common prefix is not enough, it has to end at a path separator: with base "/src/app",
    // "/src/app/x" gives "x", but "/src/application" is rejected. A base that ends in a slash,
    // such as "/", has already matched its separator.
    if (base.back() != '/' && path[base.size()] != '/') {
        return false;
    }
    // Skips the separator only when `base` doesn't include it, so `rel` never starts with the
    // slash that follows the base: "/" and "/usr/x" give "usr/x".
    rel = path.substr(base.size() + (base.back() == '/' ? 0 : 1));
    return true;
}

// Works byte by byte and leaves only the unreserved URI characters and the slash, so the path
// keeps its segments. A space becomes "%20" and a two-byte UTF-8 letter such as C3 A9 becomes
// "%C3%A9".
std::string percentEncoded(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        // Plain char may be signed; without the cast, a byte above 0x7F could be negative and the
        // shift below would index outside `hex`.
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

const char* const helpPlace = "share/doc/tavik/packaging.md";

// Falls back to the document as a whole when the code is not among `rules`, so each diagnostic in
// the JSON has a help text even if the caller passes an empty list.
std::string helpOf(const std::vector<Rule>& rules, const std::string& code) {
    for (const Rule& rule : rules) {
        if (rule.code == code) {
            return rule.help;
        }
    }
    return helpPlace;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// members in the output. `failOn` affects only exitStatus; the diagnostics are listed in full
// whatever its value.
Json reportJson(const Report& r, FailOn failOn, const std::vector<Rule>& rules) {
    Json j;
    j["schemaVersion"] = 1;
    j["bundle"] = textOrNull(r.bundle);
    j["launcher"] = jsonText(r.launcher);
    j["configFile"] = textOrNull(r.configFile);
    j["userConfigFile"] = textOrNull(r.userConfigFile);
    j["package"] = textOrNull(r.package);
    j["runtimeLibrary"] = textOrNull(r.runtimeLibrary);
    // Set to an empty array before the loop so that the member exists, and is not null, when there
    // are no candidates. The other lists below do the same.
    j["candidates"] = Json::array();
    for (const Candidate& c : r.candidates) {
        j["candidates"].push_back(Json{{"path", jsonText(c.path)}, {"exists", c.exists}});
    }
    j["environment"] = Json::object();
    for (const auto& nv : r.environment) {
        // Names are object keys here, so if a name occurs twice the last value wins; formatText
        // prints both lines.
        j["environment"][jsonText(nv.first)] = jsonText(nv.second);
    }
    j["arguments"] = Json::array();
    for (const std::string& a : r.arguments) {
        j["arguments"].push_back(jsonText(a));
    }
    j["binaries"] = binariesJson(r.binaries);
    j["wouldStart"] = r.wouldStart;
    j["asFinder"] = r.asFinder;
    j["finderWouldStart"] = r.finderWouldStart;
    j["finderReason"] = textOrNull(r.finderReason);
    j["failsAfterCall"] = r.failsAfterCall;
    j["exitStatus"] = r.exitStatus(failOn);
    j["suppressed"] = r.suppressed;
    j["diagnostics"] = Json::array();
    for (const Diagnostic& d : r.diagnostics) {
        Json item{{"severity", severityName(d.severity)},
                  {"code", d.code},
                  {"file", textOrNull(d.file)},
                  {"line", d.line ? Json(d.line) : Json()},
                  {"message", messageText(d)}};
        if (!d.suggestion.empty()) {
            item["suggestion"] = escapeText(d.suggestion);
        }
        item["help"] = helpOf(rules, d.code);
        j["diagnostics"].push_back(item);
    }
    return j;
}

// The common start of error objects: usageErrorJson prints it as it is and bundleErrorJson adds to
// it. A reader can tell it from a report by the "error" member, which reportJson doesn't write.
Json errorJson(const std::string& message) {
    return Json{{"schemaVersion", 1}, {"error", escapeText(message)}, {"exitStatus", usageStatus}};
}

Json bundleErrorJson(const BundleError& e) {
    Json j = errorJson(e.what());
    j["bundle"] = jsonText(e.bundle);
    j["executables"] = Json::array();
    for (const std::string& name : e.executables) {
        j["executables"].push_back(jsonText(name));
    }
    j["others"] = Json::array();
    for (const std::string& name : e.others) {
        j["others"].push_back(jsonText(name));
    }
    return j;
}

// Wraps one run in a complete SARIF log. `rules` are written in the order given, which
// formatSarif's ruleIndex relies on, so both must get the same list. severityName's results go
// straight into "level" here and in formatSarif, so they have to be valid SARIF levels.
Json sarifLog(const std::vector<Rule>& rules, const std::string& version, Json run) {
    Json driverRules = Json::array();
    for (const Rule& rule : rules) {
        driverRules.push_back(Json{
            {"id", rule.code},
            {"shortDescription", {{"text", rule.description}}},
            {"help", {{"text", rule.help}}},
            {"defaultConfiguration", {{"level", severityName(rule.severity)}}}});
    }
    Json full{{"tool",
               {{"driver",
                 {{"name", "tavik-check"}, {"version", version}, {"rules", driverRules}}}}}};
    // Copies the caller's members in after "tool", so the tool description comes first in the run.
    // A member named "tool" in `run` would replace it.
    for (auto& member : run.items()) {
        full[member.key()] = member.value();
    }
    return Json{{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
                {"version", "2.1.0"},
                {"runs", Json::array({full})}};
}

} // namespace

// Rules keep the order of the findingCodes table. The help text joins the document, section
// number, heading and code name, in the form "share/doc/tavik/packaging.md, section 3, Heading:
// name".
std::vector<Rule> findingRules() {
    std::vector<Rule> rules;
    for (const FindingCode& entry : findingCodes) {
        const ReferencePlace place = referencePlace(entry.code);
        rules.push_back(Rule{entry.name, entry.severity, entry.when,
                             "share/doc/tavik/packaging.md, section " +
                                 std::to_string(place.section) + ", " + place.heading + ": " +
                                 entry.name});
    }
    return rules;
}

// An outcome without a report stands for a bundle that couldn't be checked and counts as a usage
// error, whatever `failOn` says. The formatters below then read `error`, so one of the two must be
// set.
int Outcome::exitStatus(FailOn failOn) const {
    return report ? report->exitStatus(failOn) : usageStatus;
}

std::string fileUri(const std::string& path) {
    return "file://" + percentEncoded(path);
}

std::string formatText(const Report& r, bool quiet) {
    std::string out;
    for (const Diagnostic& d : r.diagnostics) {
        // Passes the finding's own file, with no fallback: a finding about the bundle as a whole
        // prints without a location, as the bundle is named further down.
        out += findingLine(d, d.file);
    }
    // Findings come first so that quiet output is just them; with no findings it is an empty
    // string.
    if (quiet) {
        return out;
    }
    const auto orNone = [](const std::string& s) {
        return s.empty() ? std::string("(none)") : escapeText(s);
    };
    out += "bundle: " + orNone(r.bundle) + "\n";
    out += "launcher: " + escapeText(r.launcher) + "\n";
    out += "configuration: " + orNone(r.configFile) +
           (r.userConfigFile.empty() ? "" : " (per-user, replaces the bundle's)") + "\n";
    out += "package: " + orNone(r.package) + "\n";
    out += "runtime library: " + orNone(r.runtimeLibrary) + "\n";
    for (const Candidate& c : r.candidates) {
        out += "  tried " + escapeText(c.path) + (c.exists ? " (found)" : " (missing)") + "\n";
    }
    out += "environment:" + std::string(r.environment.empty() ? " (none)" : "") + "\n";
    for (const auto& nv : r.environment) {
        out += "  " + escapeText(nv.first) + "=" + escapeText(nv.second) + "\n";
    }
    out += "arguments:" + std::string(r.arguments.empty() ? " (none)" : "") + "\n";
    for (std::size_t i = 0; i < r.arguments.size(); ++i) {
        out += "  " + std::to_string(i) + ": " + escapeText(r.arguments[i]) + "\n";
    }
    out += binariesText(r.binaries);
    if (r.asFinder) {
        out += "checked as: a start from Finder (working directory /, launchd's environment and "
               "LSEnvironment, no command arguments)\n";
    }
    out += std::string("runtime called: ") + (r.wouldStart ? "yes" : "no") + "\n";
    out += std::string("runtime called from Finder: ") + (r.finderWouldStart ? "yes" : "no") +
           (r.finderReason.empty() ? std::string() : " (" + escapeText(r.finderReason) + ")") +
           "\n";
    out += "fails after the call: " +
           (r.failsAfterCall.empty()
                ? std::string("(none)")
                : tstrings::join(r.failsAfterCall.begin(), r.failsAfterCall.end(), ", ")) +
           "\n";
    return out;
}

std::string formatGcc(const Report& r, const std::string& base) {
    std::string out;
    for (const Diagnostic& d : r.diagnostics) {
        const std::string file = locationOf(r, d);
        std::string rel;
        // Each line gets a location, since locationOf fills in the bundle or launcher. A file
        // outside `base`, or any file when `base` is empty, keeps its path as given.
        out += findingLine(d, relativeTo(base, file, rel) ? rel : file);
    }
    return out;
}

std::string formatJson(const std::vector<Outcome>& outcomes, bool array, FailOn failOn,
                       const std::vector<Rule>& rules) {
    Json all = Json::array();
    for (const Outcome& o : outcomes) {
        all.push_back(o.report ? reportJson(*o.report, failOn, rules) : bundleErrorJson(*o.error));
    }
    // Without `array` only the first outcome is printed, as a bare object. `outcomes` must then
    // hold at least one element, because at(0) throws on an empty array.
    return (array ? all : all.at(0)).dump(2) + "\n";
}

std::string formatJson(const Report& report) {
    return reportJson(report, FailOn::Warning, findingRules()).dump(2) + "\n";
}

std::string formatSarif(const std::vector<Outcome>& outcomes, FailOn failOn,
                        const std::vector<Rule>& rules, const std::string& base,
                        const std::string& version) {
    Json results = Json::array();
    Json notifications = Json::array();
    int status = 0;
    for (const Outcome& o : outcomes) {
        // Taken before the check for a report, so a bundle that failed with an error also raises
        // the status of the run.
        status = std::max(status, o.exitStatus(failOn));
        if (!o.report) {
            notifications.push_back(Json{{"level", "error"},
                                         {"message", {{"text", escapeText(o.error->what())}}}});
            continue;
        }
        const Report& r = *o.report;
        for (const Diagnostic& d : r.diagnostics) {
            std::string file = locationOf(r, d);
            // True when the location is the bundle directory itself, which gets a trailing slash
            // to mark it as a directory. With base "/src", a finding on "/src/My.app" gets the uri
            // "My.app/". If the bundle is the base itself, the uri stays ".".
            const bool directory = d.file.empty() && !r.bundle.empty();
            Json artifact;
            std::string rel;
            if (relativeTo(base, file, rel)) {
                artifact["uri"] = percentEncoded(rel) + (directory && rel != "." ? "/" : "");
                artifact["uriBaseId"] = "%SRCROOT%";
            } else {
                artifact["uri"] = fileUri(file) + (directory ? "/" : "");
            }
            Json physical{{"artifactLocation", artifact}};
            // The region is left out when the line is unknown, since SARIF counts lines from 1.
            if (d.line > 0) {
                physical["region"] = Json{{"startLine", d.line}};
            }
            std::string text = messageText(d);
            if (!d.suggestion.empty()) {
                text += " (suggestion: " + escapeText(d.suggestion) + ")";
            }
            Json result{{"ruleId", d.code}};
            for (std::size_t i = 0; i < rules.size(); ++i) {
                if (rules[i].code == d.code) {
                    // The position in `rules` is also the position in the driver's rule array that
                    // sarifLog writes. A code that isn't in the list gets no ruleIndex and is
                    // identified by ruleId alone.
                    result["ruleIndex"] = i;
                }
            }
            result["level"] = severityName(d.severity);
            result["message"] = Json{{"text", text}};
            result["locations"] = Json::array({Json{{"physicalLocation", physical}}});
            results.push_back(result);
        }
    }
    // Findings alone don't make the execution unsuccessful: that takes a worst status equal to
    // usageStatus, which an outcome without a report contributes. The test works only as long as
    // no report's status is higher than usageStatus.
    Json invocation{{"executionSuccessful", status != usageStatus}, {"exitCode", status}};
    if (!notifications.empty()) {
        invocation["toolExecutionNotifications"] = notifications;
    }
    Json run;
    if (!base.empty()) {
        // Gives the %SRCROOT% used in the results its value. The URI must end in a slash, or
        // resolving a relative uri against it would drop the last directory; a base of "/" already
        // has one. With an empty base, relativeTo never matches, so no result refers to the id.
        run["originalUriBaseIds"] =
            Json{{"%SRCROOT%", {{"uri", fileUri(base.back() == '/' ? base : base + "/")}}}};
    }
    run["invocations"] = Json::array({invocation});
    run["results"] = results;
    return sarifLog(rules, version, run).dump(2) + "\n";
}

std::string usageErrorJson(const std::string& message) {
    return errorJson(message).dump(2) + "\n";
}

// A complete log for a run that stopped before checking any bundle: the error appears as a
// notification, and the empty results array comes with executionSuccessful false, so it can't be
// taken for a run without findings.
std::string usageErrorSarif(const std::string& message, const std::vector<Rule>& rules,
                            const std::string& version) {
    Json invocation{{"executionSuccessful", false},
                    {"exitCode", usageStatus},
                    {"toolExecutionNotifications",
                     Json::array({Json{{"level", "error"},
                                       {"message", {{"text", escapeText(message)}}}}})}};
    return sarifLog(rules, version, Json{{"invocations", Json::array({invocation})},
                                         {"results", Json::array()}})
               .dump(2) +
           "\n";
}

} // namespace check
