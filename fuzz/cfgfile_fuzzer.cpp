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

const CfgFile::Id<CfgFile::SectionNameTag>* const sections[] = {
    &SectionName::Application,       &SectionName::YeltOptions,
    &SectionName::AppCDSYeltOptions, &SectionName::AppCDSGenerateCacheYeltOptions,
    &SectionName::ArgOptions,
};

const CfgFile::Id<CfgFile::PropertyNameTag>* const properties[] = {
    &PropertyName::version,   &PropertyName::mainkab,     &PropertyName::mainmodule,
    &PropertyName::mainclass, &PropertyName::classpath,   &PropertyName::modulepath,
    &PropertyName::runtime,   &PropertyName::splash,      &PropertyName::memory,
    &PropertyName::arguments, &PropertyName::yeltOptions,
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Stored names are always the constants themselves, never text of the file.
template <class IdT, std::size_t N> bool isConstant(const IdT& id, const IdT* const (&known)[N]) {
    for (const IdT* k : known) {
        if (id.name() == k->name()) {
            return true;
        }
    }
    return false;
}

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
        check(isConstant(section.first, sections));
        check(!section.second.empty());
        for (const auto& property : section.second) {
            check(isConstant(property.first, properties));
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
    for (const auto* section : sections) {
        const CfgFile::PropertyTable& table = cfg.getProperties(*section);
        for (const auto* property : properties) {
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
    try {
        const CfgFile loaded = CfgFile::load(scratch.write(data, size));
        checkLoaded(loaded);

        const CfgFile::Macros macros = chooseMacros(loaded, size ? data[size - 1] : 0);
        const CfgFile expanded = loaded.expandMacros(macros);
        checkExpanded(loaded, expanded);
        readAll(expanded);

        CfgFile withArguments = expanded;
        withArguments.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments,
                                       {"--fuzz", firstValue(loaded, 3)});
        check(withArguments.getProperties(SectionName::ArgOptions)
                  .at(PropertyName::arguments)
                  .size() == 2);
        readAll(withArguments);
    } catch (const TvkError<std::runtime_error>&) {
        // The launcher's own errors (a header without "]") are expected outcomes.
    }
    return 0;
}
