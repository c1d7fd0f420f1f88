// Feeds arbitrary bytes as a launcher configuration file through CfgFile::load, expands the
// three path macros and reads every property back, checking the invariants of the result.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "share/native/applauncher/CfgFile.h"
#include "share/native/common/ErrorHandling.h"
#include "share/native/common/tstrings.h"
#include "test/support/TempDir.h"

namespace {


void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Stored names are always the parser's own constants, never text of the file.
template <class IdT> bool isConstant(const IdT& id, const CfgFile::Names<IdT>& known) {
    for (const IdT* k : known) {
        if (id.name() == k->name()) {
            return true;
        }
    }
    return false;
}

// Checks what a listener is told: every line once, in order; a stored property line names
// a known section and property; every finished block belongs to a known section.
class CheckingListener : public CfgFile::LoadListener {
public:
    void line(const CfgFile::Line& line) override {
        check(line.number == lastLine + 1);
        lastLine = line.number;
        if (line.kind == CfgFile::LineKind::Property) {
            check(line.section && line.property);
            check(line.name == line.property->name());
            check(isConstant(*line.section, CfgFile::knownSectionNames()));
        } else {
            check(!line.property);
        }
        if (line.kind == CfgFile::LineKind::OutsideSection) {
            check(!line.section);
        }
    }
    void blockEnd(const CfgFile::Id<CfgFile::SectionNameTag>& section, std::int64_t headerLine,
                  CfgFile::BlockOutcome) override {
        check(isConstant(section, CfgFile::knownSectionNames()));
        check(headerLine >= 1 && headerLine <= lastLine);
    }

private:
    std::int64_t lastLine = 0;
};

// The first value the file holds, cut to a directory-like length; empty if none.
std::string firstValue(const CfgFile& cfg, std::size_t skip) {
    for (const auto& section : cfg.getSections()) {
        for (const auto& property : section.second) {
            for (const std::string& value : property.second) {
                if (skip-- == 0) {
                    return value.substr(0, 256);
                }
            }
        }
    }
    return std::string();
}

// Macro values chosen by the last input byte: plain directories, values that hold macro
// names (self-reference, a cycle, multiplication), values taken from the file itself, or
// names that the launcher never uses (empty, sharing a first byte, without "$", a
// replacement equal to its name).
CfgFile::Macros chooseMacros(const CfgFile& cfg, std::uint8_t selector) {
    switch (selector % 6) {
    case 4:
        return {{"", "/empty"}, {"$A", "$A"}, {"$AB", "<$A>"}, {"A", "a=$"}};
    case 5:
        return {{firstValue(cfg, 0), firstValue(cfg, 1)},
                {firstValue(cfg, 2), "$" + firstValue(cfg, 0)},
                {"=", "=="}};
    case 0:
        return {{"$APPDIR", "/Applications/Fuzz.app/Contents/app"},
                {"$BINDIR", "/Applications/Fuzz.app/Contents/MacOS"},
                {"$ROOTDIR", "/Applications/Fuzz.app"}};
    case 1:
        return {{"$APPDIR", "/Apps/$APPDIR/Contents/app"},
                {"$BINDIR", "$ROOTDIR/Contents/MacOS"},
                {"$ROOTDIR", "/Apps/$BINDIR"}};
    case 2:
        return {{"$APPDIR", firstValue(cfg, 0)},
                {"$BINDIR", firstValue(cfg, 1)},
                {"$ROOTDIR", firstValue(cfg, 2)}};
    default:
        return {{"$APPDIR", "$APPDIR$BINDIR$APPDIR"},
                {"$BINDIR", "$ROOTDIR:$ROOTDIR"},
                {"$ROOTDIR", "[$APPDIR]"}};
    }
}

// Size of tstrings::replace(value, name, replacement) without building it.
std::size_t replacedSize(const std::string& value, const std::string& name,
                         const std::string& replacement) {
    if (name.empty()) {
        return value.size();
    }
    std::size_t count = 0;
    for (std::string::size_type pos = value.find(name); pos != std::string::npos;
         pos = value.find(name, pos + name.size())) {
        ++count;
    }
    return value.size() - count * name.size() + count * replacement.size();
}

// The expansion of one value as the header of CfgFile::expandMacros states it, in the most
// direct way: every pass copies the value and runs tstrings::replace once per macro; a pass
// that leaves the value as it was settles it; at most `maxPasses` passes, and no pass that
// would take a macro's result past the value's size at the start of the pass plus what is
// left of `budget`. Returns whether the value settled.
bool referenceExpandValue(std::string& value, const CfgFile::Macros& macros, std::size_t maxPasses,
                          std::size_t& budget) {
    for (std::size_t pass = 0; pass < maxPasses; ++pass) {
        const std::size_t limit = value.size() + budget;
        std::string next = value;
        for (const auto& macro : macros) {
            if (replacedSize(next, macro.first, macro.second) > limit) {
                return false;
            }
            next = tstrings::replace(next, macro.first, macro.second);
        }
        if (next == value) {
            return true;
        }
        if (next.size() > value.size()) {
            budget -= next.size() - value.size();
        }
        value = next;
    }
    return false;
}

// The reference expansion of a whole configuration and the values it leaves unsettled, in
// the order the values are visited.
CfgFile::SectionTable referenceExpand(const CfgFile& cfg, const CfgFile::Macros& macros,
                                      CfgFile::ExpansionReport& report) {
    CfgFile::SectionTable sections = cfg.getSections();
    std::size_t budget = CfgFile::maxExpansionGrowth;
    for (auto& section : sections) {
        for (auto& property : section.second) {
            for (std::size_t i = 0; i < property.second.size(); ++i) {
                if (!referenceExpandValue(property.second[i], macros, macros.size() + 1, budget)) {
                    report.push_back(CfgFile::UnsettledValue{section.first, property.first, i});
                }
            }
        }
    }
    return sections;
}

bool sameReports(const CfgFile::ExpansionReport& a, const CfgFile::ExpansionReport& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i].section == b[i].section) || !(a[i].property == b[i].property) ||
            a[i].index != b[i].index) {
            return false;
        }
    }
    return true;
}

void checkLoaded(const CfgFile& cfg) {
    for (const auto& section : cfg.getSections()) {
        check(isConstant(section.first, CfgFile::knownSectionNames()));
        check(!section.second.empty());
        for (const auto& property : section.second) {
            check(isConstant(property.first, CfgFile::knownPropertyNames()));
            check(!property.second.empty());
        }
    }
}

// Same sections, properties and number of values; the values as a whole grew by no more
// than the expansion allowance.
void checkExpanded(const CfgFile& original, const CfgFile& expanded) {
    std::size_t originalSize = 0;
    std::size_t expandedSize = 0;
    check(original.getSections().size() == expanded.getSections().size());
    auto e = expanded.getSections().begin();
    for (const auto& section : original.getSections()) {
        check(section.first == e->first && section.second.size() == e->second.size());
        auto ep = e->second.begin();
        for (const auto& property : section.second) {
            check(property.first == ep->first && property.second.size() == ep->second.size());
            for (std::size_t i = 0; i < property.second.size(); ++i) {
                originalSize += property.second[i].size();
                expandedSize += ep->second[i].size();
            }
            ++ep;
        }
        ++e;
    }
    check(expandedSize <= originalSize + CfgFile::maxExpansionGrowth);
}

void readAll(const CfgFile& cfg) {
    for (const auto* section : CfgFile::knownSectionNames()) {
        const CfgFile::PropertyTable& table = cfg.getProperties(*section);
        for (const auto* property : CfgFile::knownPropertyNames()) {
            const auto it = table.find(*property);
            if (it != table.end()) {
                const std::string last = CfgFile::asString(*it);
                const std::string list = CfgFile::asPathList(*it);
                check(list.size() >= last.size());
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A directory of this process, reused by every iteration and removed at exit.
    static const testsupport::TempDir scratch;
    static const std::string path = scratch / "app.cfg";
    testsupport::writeFile(path, std::string(reinterpret_cast<const char*>(data), size));
    // A listener changes nothing: both loads give the same result or the same error.
    std::string errorWithListener;
    CfgFile heard;
    try {
        CheckingListener listener;
        heard = CfgFile::load(path, &listener);
    } catch (const TvkError<std::runtime_error>& e) {
        errorWithListener = e.what();
    }
    try {
        const CfgFile loaded = CfgFile::load(path);
        check(errorWithListener.empty() && heard.getSections() == loaded.getSections());
        checkLoaded(loaded);

        const CfgFile::Macros macros = chooseMacros(loaded, size ? data[size - 1] : 0);
        CfgFile::ExpansionReport report;
        const CfgFile expanded = loaded.expandMacros(macros, &report);
        check(expanded.getSections() == loaded.expandMacros(macros).getSections());

        // Differential: the expansion gives exactly what the direct pass-by-pass expansion
        // gives, values and report, whether it copies the configuration or expands in place.
        CfgFile::ExpansionReport expectedReport;
        const CfgFile::SectionTable expected = referenceExpand(loaded, macros, expectedReport);
        check(expanded.getSections() == expected);
        check(sameReports(expectedReport, report));
        CfgFile::ExpansionReport inPlaceReport;
        const CfgFile inPlace = CfgFile(loaded).expandMacros(macros, &inPlaceReport);
        check(inPlace.getSections() == expected);
        check(sameReports(expectedReport, inPlaceReport));

        checkExpanded(loaded, expanded);
        for (const CfgFile::UnsettledValue& unsettled : report) {
            check(expanded.getProperties(unsettled.section).at(unsettled.property).size() >
                  unsettled.index);
        }
        readAll(expanded);

        CfgFile withArguments = expanded;
        withArguments.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments,
                                       {"--fuzz", firstValue(loaded, 3)});
        check(withArguments.getProperties(SectionName::ArgOptions)
                  .at(PropertyName::arguments)
                  .size() == 2);
        readAll(withArguments);
    } catch (const TvkError<std::runtime_error>& e) {
        // The launcher's own errors (a header without "]") are expected outcomes.
        check(errorWithListener == e.what());
    }
    return 0;
}
