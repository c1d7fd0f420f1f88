// Feeds arbitrary bytes as a launcher configuration file through CfgFile::load, expands the
// three path macros and reads every property back, checking the invariants of the result.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "share/native/applauncher/CfgFile.h"
#include "share/native/common/ErrorHandling.h"

namespace {

// A directory of this process, reused by every iteration and removed at exit.
class ScratchFile {
public:
    ScratchFile() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/cfgfile-fuzz-XXXXXX";
        if (!::mkdtemp(&tmpl[0])) {
            std::abort();
        }
        dir = tmpl;
        file = dir + "/app.cfg";
    }
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& write(const std::uint8_t* data, std::size_t size) const {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            std::abort();
        }
        return file;
    }

private:
    std::string dir;
    std::string file;
};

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
// names (self-reference, a cycle, multiplication), or values taken from the file itself.
CfgFile::Macros chooseMacros(const CfgFile& cfg, std::uint8_t selector) {
    switch (selector % 4) {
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
    static const ScratchFile scratch;
    const std::string& path = scratch.write(data, size);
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
