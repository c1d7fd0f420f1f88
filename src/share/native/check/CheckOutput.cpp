#include "share/native/check/CheckOutput.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "share/native/common/tstrings.h"

namespace check {

namespace {

std::string hexByte(unsigned char c) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    return buf;
}

// `s` with every invalid byte as \xNN and, when `controls`, control characters escaped too.
std::string escaped(const std::string& s, bool controls) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        const std::size_t n = tstrings::utf8SequenceLength(s, pos);
        if (n == 0) {
            out += hexByte(c);
            ++pos;
            continue;
        }
        if (controls && n == 1 && (c < 0x20 || c == 0x7F)) {
            out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : hexByte(c);
        } else if (controls && n == 2 && c == 0xC2 &&
                   static_cast<unsigned char>(s[pos + 1]) < 0xA0) {
            // U+0080 to U+009F, the C1 controls, which terminals may act on as well.
            out += hexByte(c) + hexByte(static_cast<unsigned char>(s[pos + 1]));
        } else {
            out.append(s, pos, n);
        }
        pos += n;
    }
    return out;
}

nlohmann::ordered_json textOrNull(const std::string& s) {
    return s.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(jsonText(s));
}

// The Mach-O files, when there are any: each with its slices, one line each.
std::string binariesText(const std::vector<Binary>& binaries) {
    if (binaries.empty()) {
        return std::string();
    }
    std::string out = "binaries:\n";
    for (const Binary& b : binaries) {
        out += "  " + escapeText(b.path) + (b.entry.empty() ? "" : " entry " + escapeText(b.entry));
        out += b.problem.empty() ? "\n" : ": broken: " + escapeText(b.problem) + "\n";
        for (const BinarySlice& s : b.slices) {
            out += "    " + s.arch + ": minos " + (s.minos.empty() ? "(none)" : s.minos) + ", sdk " +
                   (s.sdk.empty() ? "(none)" : s.sdk) + ", signature " + s.signature;
            if (s.hardenedRuntime) {
                out += ", hardened runtime";
            }
            if (s.timestamp) {
                out += ", timestamp";
            }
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
            Json entitlements;
            if (s.hasEntitlements) {
                entitlements = Json::array();
                for (const std::string& e : s.entitlements) {
                    entitlements.push_back(jsonText(e));
                }
            }
            slices.push_back(Json{{"architecture", s.arch},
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

std::string escapeText(const std::string& s) {
    return escaped(s, true);
}

std::string jsonText(const std::string& s) {
    return escaped(s, false);
}

std::string formatText(const Report& r) {
    std::string out;
    for (const Diagnostic& d : r.diagnostics) {
        if (!d.file.empty() && d.line > 0) {
            out += escapeText(d.file) + ":" + std::to_string(d.line) + ": ";
        } else if (!d.file.empty()) {
            out += escapeText(d.file) + ": ";
        }
        out += std::string(severityName(d.severity)) + ": " + escapeText(d.message);
        if (!d.suggestion.empty()) {
            out += " (suggestion: " + escapeText(d.suggestion) + ")";
        }
        out += " [" + d.code + "]\n";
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
    out += std::string("would start: ") + (r.wouldStart ? "yes" : "no") + "\n";
    out += std::string("would start from Finder: ") + (r.finderWouldStart ? "yes" : "no") +
           (r.finderReason.empty() ? std::string() : " (" + escapeText(r.finderReason) + ")") +
           "\n";
    return out;
}

std::string formatJson(const Report& r) {
    using Json = nlohmann::ordered_json;
    Json j;
    j["schemaVersion"] = 1;
    j["bundle"] = textOrNull(r.bundle);
    j["launcher"] = jsonText(r.launcher);
    j["configFile"] = textOrNull(r.configFile);
    j["userConfigFile"] = textOrNull(r.userConfigFile);
    j["package"] = textOrNull(r.package);
    j["runtimeLibrary"] = textOrNull(r.runtimeLibrary);
    j["candidates"] = Json::array();
    for (const Candidate& c : r.candidates) {
        j["candidates"].push_back(Json{{"path", jsonText(c.path)}, {"exists", c.exists}});
    }
    j["environment"] = Json::object();
    for (const auto& nv : r.environment) {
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
    j["exitStatus"] = r.exitStatus();
    j["diagnostics"] = Json::array();
    for (const Diagnostic& d : r.diagnostics) {
        Json item{{"severity", severityName(d.severity)},
                  {"code", d.code},
                  {"file", textOrNull(d.file)},
                  {"line", d.line ? Json(d.line) : Json()},
                  {"message", jsonText(d.message)}};
        if (!d.suggestion.empty()) {
            item["suggestion"] = jsonText(d.suggestion);
        }
        j["diagnostics"].push_back(item);
    }
    return j.dump(2) + "\n";
}

} // namespace check
