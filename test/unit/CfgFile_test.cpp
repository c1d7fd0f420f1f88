// CfgFile: the vocabulary's names, the parse rules and what the listener is told, the errors
// of a file that cannot be read, the bounded macro expansion, and the value accessors.
#include "share/native/applauncher/CfgFile.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ChildProcess.h"
#include "share/native/common/ErrorHandling.h"
#include "test/support/PrivilegeDrop.h"
#include "test/support/TempDir.h"
#include "test/support/Messages.h"

namespace {

using testsupport::TempDir;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// Every value of the configuration as "Section/property=value", in stored order.
Lines dump(const CfgFile& cfg) {
    // Sections and properties come out in the order of their identifiers; only the values of one
    // property keep the order in which they were given. A property with an empty list adds no
    // line, so a test that must tell "empty" from "absent" has to look at the property table
    // itself.
    Lines out;
    for (const auto& section : cfg.getSections()) {
        for (const auto& property : section.second) {
            for (const std::string& value : property.second) {
                out.push_back(std::string(section.first.name()) + "/" + property.first.name() +
                              "=" + value);
            }
        }
    }
    return out;
}

// With n of 0 the result is empty, and s may be longer than one byte: repeat("$A", 3) is "$A$A$A".
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

class CfgFileTest : public ::testing::Test {
protected:
    // Writes `text` as the configuration file and loads it.
    CfgFile loadText(const std::string& text) {
        // The text replaces whatever the file held before and stays on disk afterwards, so a test
        // may load cfgPath a second time without writing it again.
        testsupport::writeFile(cfgPath, text);
        return CfgFile::load(cfgPath);
    }

    // Must stay declared before cfgPath: members are initialised in declaration order, and cfgPath
    // is built from dir.
    TempDir dir;
    const std::string cfgPath = dir / "app.cfg";
};

TEST(CfgFileNames, VocabularyIsExact) {
    // The names are spelled out as literals here, so a constant bound to a different spelling
    // fails, even if the parser and its users agree on the wrong one.
    const std::vector<std::pair<std::string, CfgFile::Id<CfgFile::SectionNameTag>>> sections = {
        {"Application", SectionName::Application},
        {"YeltOptions", SectionName::YeltOptions},
        {"AppCDSYeltOptions", SectionName::AppCDSYeltOptions},
        {"AppCDSGenerateCacheYeltOptions", SectionName::AppCDSGenerateCacheYeltOptions},
        {"ArgOptions", SectionName::ArgOptions},
    };
    for (const auto& s : sections) {
        EXPECT_EQ(s.first, s.second.name());
    }
    const std::vector<std::pair<std::string, CfgFile::Id<CfgFile::PropertyNameTag>>> properties = {
        {"app.version", PropertyName::version},       {"app.mainkab", PropertyName::mainkab},
        {"app.mainmodule", PropertyName::mainmodule}, {"app.mainclass", PropertyName::mainclass},
        {"app.classpath", PropertyName::classpath},   {"app.modulepath", PropertyName::modulepath},
        {"app.runtime", PropertyName::runtime},       {"app.splash", PropertyName::splash},
        {"app.memory", PropertyName::memory},         {"arguments", PropertyName::arguments},
        {"yelt-options", PropertyName::yeltOptions},
    };
    for (const auto& p : properties) {
        EXPECT_EQ(p.first, p.second.name());
    }
}

TEST(CfgFileNames, IdsCompareByName) {
    // A separate array with the same characters has its own address, so the equality below holds
    // only if the text is compared and not the pointer.
    const char other[] = "Application";
    const CfgFile::Id<CfgFile::SectionNameTag> copy(other);
    EXPECT_TRUE(copy == SectionName::Application);
    EXPECT_FALSE(copy != SectionName::Application);
    // Plain byte order decides: the names first differ at "AppC" against "Appl", and the capital C
    // sorts before the small l.
    EXPECT_TRUE(SectionName::AppCDSYeltOptions < SectionName::Application);
    const CfgFile::Id<CfgFile::SectionNameTag> prefix("App");
    // A name that is the beginning of another sorts before it. Checking both directions shows that
    // the two are ordered and not taken as equal.
    EXPECT_TRUE(prefix < SectionName::Application);
    EXPECT_FALSE(SectionName::Application < prefix);
}

// There is no default label, so a compiler that checks switches over enumerations can point out a
// kind added later. The "?" after the switch is reached only by a value that has no case;
// outcomeName() is built the same way.
const char* kindName(CfgFile::LineKind kind) {
    switch (kind) {
    case CfgFile::LineKind::Empty:
        return "empty";
    case CfgFile::LineKind::Comment:
        return "comment";
    case CfgFile::LineKind::Header:
        return "header";
    case CfgFile::LineKind::UnknownHeader:
        return "unknown-header";
    case CfgFile::LineKind::Property:
        return "property";
    case CfgFile::LineKind::OutsideSection:
        return "outside-section";
    case CfgFile::LineKind::UnknownName:
        return "unknown-name";
    }
    return "?";
}

const char* outcomeName(CfgFile::BlockOutcome outcome) {
    switch (outcome) {
    case CfgFile::BlockOutcome::Stored:
        return "stored";
    case CfgFile::BlockOutcome::Replaced:
        return "replaced";
    case CfgFile::BlockOutcome::Ignored:
        return "ignored";
    }
    return "?";
}

// Every event as one line of text: "N kind name|value|split|section|property" for a line,
// "end Section@N outcome" for a block.
class LineRecorder : public CfgFile::LoadListener {
public:
    void line(const CfgFile::Line& l) override {
        const std::string split =
            l.split == std::string::npos ? std::string("-") : std::to_string(l.split);
        events.push_back(std::to_string(l.number) + " " + kindName(l.kind) + " " + l.name + "|" +
                         l.value + "|" + split + "|" + (l.section ? l.section->name() : "-") + "|" +
                         (l.property ? l.property->name() : "-"));
        // The raw text goes to a list of its own, so that the expected events stay readable and
        // only the test about raw lines has to spell it out.
        texts.push_back(l.text);
    }
    void blockEnd(const CfgFile::Id<CfgFile::SectionNameTag>& section, std::int64_t headerLine,
                  CfgFile::BlockOutcome outcome) override {
        // Block ends go into the same list as the lines, so a comparison also checks their order:
        // the end of a block is expected before the header that follows it.
        events.push_back(std::string("end ") + section.name() + "@" + std::to_string(headerLine) +
                         " " + outcomeName(outcome));
    }

    Lines events;
    Lines texts;
};

// The text is a std::string, not a character pointer, because some cases contain NUL bytes. Those
// cases use the s literal suffix, which keeps the bytes behind the NUL.
struct ParseCase {
    const char* what;
    std::string text;
    Lines expected;
};

TEST_F(CfgFileTest, ParseRules) {
    // Nothing is trimmed or folded: a header needs its [ in the first column, a name must match
    // byte for byte, and everything behind the splitting = belongs to the value. An = directly
    // after a backslash does not split, so "arguments\=x=y" has the unknown name "arguments\=x". A
    // block counts as a whole: the later [Application] block with only app.runtime drops the
    // earlier app.splash and app.mainclass, while one without a known property leaves them in
    // place.
    const std::vector<ParseCase> cases = {
        {"empty file", "", {}},
        {"comments and empty lines", "; a comment\n\n;[Application]\n;app.splash=x\n\n", {}},
        {"basic", "[Application]\napp.mainclass=Main\n", {"Application/app.mainclass=Main"}},
        {"commented property", "[Application]\n;app.splash=s\n#app.splash=t\n", {}},
        {"text after ]",
         "[Application] trailing ; text\napp.splash=s\n",
         {"Application/app.splash=s"}},
        {"second ] ends the name", "[Application]x]\napp.splash=s\n", {}},
        {"empty section name", "[]\napp.splash=s\n", {}},
        {"blank before [ is a property line",
         "[ArgOptions]\n [Application]\narguments=a\n",
         {"ArgOptions/arguments=a"}},
        {"section name case", "[application]\napp.splash=s\n[APPLICATION]\napp.splash=t\n", {}},
        {"property name case", "[Application]\nApp.splash=s\nAPP.SPLASH=t\n", {}},
        {"blank before =", "[Application]\napp.splash =s\n", {}},
        {"blank after = stays", "[Application]\napp.splash= s \n", {"Application/app.splash= s "}},
        {"blank before name", "[Application]\n app.splash=s\n", {}},
        {"value keeps =, blanks and backslashes",
         "[Application]\napp.splash=a = b\\=c\\\n",
         {"Application/app.splash=a = b\\=c\\"}},
        {"backslash before = joins the name", "[ArgOptions]\narguments\\=x=y\narguments\\=z\n", {}},
        {"backslash in the value only",
         "[ArgOptions]\narguments=\\=x\n",
         {"ArgOptions/arguments=\\=x"}},
        {"= in first position", "[ArgOptions]\n=arguments\n=\n", {}},
        {"backslash-= in first position", "[ArgOptions]\n\\=arguments=x\n", {}},
        {"known name without =", "[ArgOptions]\narguments\n", {"ArgOptions/arguments="}},
        {"empty value", "[ArgOptions]\narguments=\n", {"ArgOptions/arguments="}},
        {"embedded NUL in a name", "[Application]\napp.splash\0=s\n"s, {}},
        {"embedded NUL in a section name", "[Application\0]\napp.splash=s\n"s, {}},
        {"repeated property keeps file order",
         "[ArgOptions]\narguments=1\narguments=2\narguments=3\n",
         {"ArgOptions/arguments=1", "ArgOptions/arguments=2", "ArgOptions/arguments=3"}},
        {"later block replaces",
         "[Application]\napp.splash=s\napp.mainclass=M\n[ArgOptions]\narguments=a\n"
         "[Application]\napp.runtime=r\n",
         {"Application/app.runtime=r", "ArgOptions/arguments=a"}},
        {"later block without known property keeps",
         "[Application]\napp.splash=s\n[Application]\nunknown=x\n[Application]\n",
         {"Application/app.splash=s"}},
        {"blocks are not merged",
         "[ArgOptions]\narguments=1\n[YeltOptions]\nyelt-options=-X\n[ArgOptions]\narguments=2\n",
         {"ArgOptions/arguments=2", "YeltOptions/yelt-options=-X"}},
        {"CR line ends",
         "[Application]\r\napp.splash=s\r\narguments\r\n",
         {"Application/app.splash=s\r"}},
        {"CR line ends, known name without =",
         "[ArgOptions]\r\narguments\n",
         {"ArgOptions/arguments="}},
        {"byte-order mark hides the first header",
         "\xEF\xBB\xBF[Application]\napp.splash=s\n[ArgOptions]\narguments=a\n",
         {"ArgOptions/arguments=a"}},
        {"no final line feed", "[ArgOptions]\narguments=a", {"ArgOptions/arguments=a"}},
        {"properties before the first header", "app.splash=s\narguments=a\n[ArgOptions]\n", {}},
        {"unknown section drops, known one resumes",
         "[Application]\napp.splash=a\n[Other]\napp.splash=b\n[ArgOptions]\narguments=c\n",
         {"Application/app.splash=a", "ArgOptions/arguments=c"}},
        {"unknown property names dropped",
         "[Application]\napp.name=x\napp.mainclass=M\n",
         {"Application/app.mainclass=M"}},
        {"any property in any section",
         "[YeltOptions]\napp.mainclass=M\n",
         {"YeltOptions/app.mainclass=M"}},
        {"UTF-8 stored unchanged",
         "[ArgOptions]\narguments=gr\xC3\xBC\xC3\x9F\n",
         {"ArgOptions/arguments=gr\xC3\xBC\xC3\x9F"}},
    };
    for (const ParseCase& c : cases) {
        // The case is written and loaded here; the second load below reads the same file again.
        EXPECT_EQ(c.expected, dump(loadText(c.text))) << c.what;
        // A listener changes nothing in the result.
        LineRecorder recorder;
        EXPECT_EQ(c.expected, dump(CfgFile::load(cfgPath, &recorder))) << c.what;
    }
}

// The events are listed in the order of the calls, with line numbers counted from 1.
struct ListenerCase {
    const char* what;
    std::string text;
    Lines events;
};

TEST_F(CfgFileTest, ListenerIsToldHowEachLineWasTaken) {
    // The third field is where the line was split: 12 is the index of ] in "[Application] tail",
    // 13 that of = in "app.mainclass=M". In "arguments\=x=y" the = at index 10 follows a backslash
    // and is passed over, so the split is at 12. A line starting with # is no comment: before any
    // header it is reported as outside-section with the whole line as its name.
    const std::vector<ListenerCase> cases = {
        {"empty file", "", {}},
        {"empty line and comment", "\n;x=y\n", {"1 empty ||-|-|-", "2 comment ||-|-|-"}},
        {"known header and property",
         "[Application] tail\napp.mainclass=M\n",
         {"1 header Application||12|Application|-",
          "2 property app.mainclass|M|13|Application|app.mainclass", "end Application@1 stored"}},
        {"outside any section",
         "arguments=a\n#x\n",
         {"1 outside-section arguments|a|9|-|-", "2 outside-section #x||-|-|-"}},
        {"unknown header drops its lines",
         "[Other]\narguments=a\n",
         {"1 unknown-header Other||6|-|-", "2 outside-section arguments|a|9|-|-"}},
        {"unknown name and missing =",
         "[ArgOptions]\narg=1\narguments\n",
         {"1 header ArgOptions||11|ArgOptions|-", "2 unknown-name arg|1|3|ArgOptions|-",
          "3 property arguments||-|ArgOptions|arguments", "end ArgOptions@1 stored"}},
        {"split after a backslash",
         "[ArgOptions]\narguments\\=x=y\n",
         {"1 header ArgOptions||11|ArgOptions|-", "2 unknown-name arguments\\=x|y|12|ArgOptions|-",
          "end ArgOptions@1 ignored"}},
        {"later block replaces, empty one is ignored",
         "[ArgOptions]\narguments=1\n[ArgOptions]\nx=2\n[ArgOptions]\narguments=3\n",
         {"1 header ArgOptions||11|ArgOptions|-", "2 property arguments|1|9|ArgOptions|arguments",
          "end ArgOptions@1 stored", "3 header ArgOptions||11|ArgOptions|-",
          "4 unknown-name x|2|1|ArgOptions|-", "end ArgOptions@3 ignored",
          "5 header ArgOptions||11|ArgOptions|-", "6 property arguments|3|9|ArgOptions|arguments",
          "end ArgOptions@5 replaced"}},
        {"byte-order mark: the header is a property line",
         "\xEF\xBB\xBF[Application]\n",
         {"1 outside-section \xEF\xBB\xBF[Application]||-|-|-"}},
        {"carriage return stays in the value and the header tail",
         "[ArgOptions]\r\narguments=a\r\n",
         {"1 header ArgOptions||11|ArgOptions|-", "2 property arguments|a\r|9|ArgOptions|arguments",
          "end ArgOptions@1 stored"}},
    };
    for (const ListenerCase& c : cases) {
        testsupport::writeFile(cfgPath, c.text);
        LineRecorder recorder;
        // The loaded configuration is dropped on purpose; only what the listener was told matters
        // here.
        CfgFile::load(cfgPath, &recorder);
        EXPECT_EQ(c.events, recorder.events) << c.what;
    }
}

TEST_F(CfgFileTest, ListenerSeesTheLinesAsRead) {
    // The three lines cover what the parser could be tempted to tidy up: a carriage return, blanks
    // around the name and the =, and an empty line. Only the line feed is removed, and the final
    // one does not produce a fourth line.
    testsupport::writeFile(cfgPath, "[ArgOptions]\r\n arguments = a\n\n");
    LineRecorder recorder;
    CfgFile::load(cfgPath, &recorder);
    EXPECT_EQ((Lines{"[ArgOptions]\r", " arguments = a", ""}), recorder.texts);
}

// The failing header is not reported, nor the end of the block it interrupts; the lines before
// it are.
TEST_F(CfgFileTest, ListenerOnMissingBracket) {
    testsupport::writeFile(cfgPath, "[ArgOptions]\narguments=a\n[Broken\narguments=b\n");
    LineRecorder recorder;
    // The recorder belongs to the test and outlives the exception, so the events gathered before
    // the failure can still be compared.
    EXPECT_THROW(CfgFile::load(cfgPath, &recorder), TvkError<std::runtime_error>);
    EXPECT_EQ((Lines{"1 header ArgOptions||11|ArgOptions|-",
                     "2 property arguments|a|9|ArgOptions|arguments"}),
              recorder.events);
}

TEST(CfgFileNames, KnownNamesAreTheParsersTables) {
    // The expected lists are in the order of the tables, not sorted: YeltOptions stands before
    // AppCDSYeltOptions here, while a loaded configuration has it last.
    Lines sections;
    for (const auto* id : CfgFile::knownSectionNames()) {
        sections.push_back(id->name());
    }
    EXPECT_EQ((Lines{"Application", "YeltOptions", "AppCDSYeltOptions",
                     "AppCDSGenerateCacheYeltOptions", "ArgOptions"}),
              sections);
    Lines properties;
    for (const auto* id : CfgFile::knownPropertyNames()) {
        properties.push_back(id->name());
    }
    EXPECT_EQ((Lines{"app.version", "app.mainkab", "app.mainmodule", "app.mainclass",
                     "app.classpath", "app.modulepath", "app.runtime", "app.splash", "app.memory",
                     "arguments", "yelt-options"}),
              properties);
    EXPECT_EQ(11u, CfgFile::knownPropertyNames().size());
}

TEST_F(CfgFileTest, SectionsAndPropertiesInIdentifierOrder) {
    // Both lists are written out of sorted order, so a result in file order could not pass.
    const std::vector<std::string> sections = {"YeltOptions", "ArgOptions", "Application",
                                               "AppCDSYeltOptions",
                                               "AppCDSGenerateCacheYeltOptions"};
    const std::vector<std::string> properties = {"yelt-options",  "arguments",     "app.memory",
                                                 "app.splash",    "app.runtime",   "app.modulepath",
                                                 "app.classpath", "app.mainclass", "app.mainmodule",
                                                 "app.mainkab",   "app.version"};
    std::string text;
    for (const std::string& s : sections) {
        text += "[" + s + "]\n";
        for (const std::string& p : properties) {
            text += p + "=v\n";
        }
    }
    const Lines lines = dump(loadText(text));
    // Five sections with eleven properties each give 55 lines, so every section takes a run of
    // eleven and the runs start at 0, 11, 22, 33 and 44. The check is fatal because the fixed
    // indexes below would otherwise read past the end.
    ASSERT_EQ(55u, lines.size());
    EXPECT_EQ("AppCDSGenerateCacheYeltOptions/app.classpath=v", lines.front());
    EXPECT_EQ("AppCDSGenerateCacheYeltOptions/app.mainclass=v", lines[1]);
    EXPECT_EQ("AppCDSYeltOptions/app.classpath=v", lines[11]);
    EXPECT_EQ("Application/app.classpath=v", lines[22]);
    EXPECT_EQ("ArgOptions/app.classpath=v", lines[33]);
    // The last line belongs to the last run: yelt-options sorts behind arguments and all the app.
    // names.
    EXPECT_EQ("YeltOptions/yelt-options=v", lines.back());
}

// Prints what() and rawMessage() of the error that loading `path` throws, one per line.
int printLoadError(const std::string& path) {
    // Meant to run in a child process whose error output is compared afterwards. An unexpected
    // success prints "loaded", which matches none of the expected messages.
    try {
        CfgFile::load(path);
        std::cerr << "loaded\n";
    } catch (const TvkError<std::runtime_error>& e) {
        std::cerr << e.what() << "\n" << e.rawMessage() << "\n";
    }
    // Also returned when loading failed: the outcome is told by the printed lines, which leaves
    // other exit codes free for a setup that went wrong.
    return 0;
}

// The line is the number, counted from 1, of the header that lacks its bracket.
struct ErrorCase {
    int line;
    std::string text;
};

TEST_F(CfgFileTest, MissingBracketReportsTheLine) {
    const std::vector<ErrorCase> cases = {
        {1, "[Application\n"},
        {5, "; comment\n\n[Application]\napp.splash=s\n[ArgOptions\narguments=a\n"},
        {3, "\n\n[\n"},
        {2, "[ArgOptions]\r\n[Application\r\n"},
        {4, "[Application]\napp.splash=s\n;\n[Application"},
    };
    for (const ErrorCase& c : cases) {
        testsupport::writeFile(cfgPath, c.text);
        try {
            CfgFile::load(cfgPath);
            // Reached only if load() returns. It records the failure without throwing, so the
            // remaining cases still run.
            ADD_FAILURE() << "no error for line " << c.line;
        } catch (const TvkError<std::runtime_error>& e) {
            const std::string raw = testsupport::missingBracket(cfgPath, c.line);
            EXPECT_EQ(raw, e.rawMessage());
            // what() is the raw message behind a prefix that is compared literally. The number in
            // it depends on the failure: 184 for a missing bracket, 157 for a file that cannot be
            // opened, 220 for one that cannot be read to its end.
            EXPECT_EQ("CfgFile(184) at load(): " + raw, std::string(e.what()));
        }
    }
}

TEST_F(CfgFileTest, MissingFile) {
    const std::string missing = dir / "no such.cfg";
    const auto result = testsupport::runInChild([&] { return printLoadError(missing); });
    // The reason in the message must be the system's own text for the error, so it is taken from
    // strerror() and not written out.
    const std::string raw = testsupport::cannotOpen(missing, std::strerror(ENOENT));
    EXPECT_EQ((Lines{"CfgFile(157) at load(): " + raw, raw}), result.errLines());
}

TEST_F(CfgFileTest, UnreadableFile) {
    SKIP_IF_ROOT_CANNOT_DROP_PRIVILEGES();
    testsupport::writeFile(cfgPath, "[ArgOptions]\narguments=a\n");
    // Other users must be able to search the directory. Otherwise the open would fail with the
    // same EACCES because of the directory, and the mode of the file would not be tested.
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    // Read access for the owner only, which is enough to keep out the user the child switches to
    // when the test runs as root.
    ASSERT_EQ(0, ::chmod(cfgPath.c_str(), 0600));
    // The privileges are dropped in the child, so the test process keeps its own.
    const auto result = testsupport::runInChild([&] {
        // Root bypasses permissions: drop to nobody. Anyone else cannot read a mode-0 file.
        if (::geteuid() == 0) {
            if (!testsupport::dropToNobody()) {
                // A value that printLoadError() never returns, so a failed setup is not mistaken
                // for a result of load().
                return 2;
            }
        } else if (::chmod(cfgPath.c_str(), 0) != 0) {
            return 2;
        }
        return printLoadError(cfgPath);
    });
    ASSERT_TRUE(result.exited);
    // Zero shows that the setup in the child succeeded, since both of its failures return 2; only
    // then do the printed lines say something about load().
    EXPECT_EQ(0, result.exitCode);
    const std::string raw = testsupport::cannotOpen(cfgPath, std::strerror(EACCES));
    EXPECT_EQ((Lines{"CfgFile(157) at load(): " + raw, raw}), result.errLines());
}

// A directory opens as a stream on Linux, but reading it fails: that must be an error and
// not an empty configuration.
TEST_F(CfgFileTest, DirectoryFailsToRead) {
    const std::string path = dir / "app.cfg.d";
    testsupport::makeDirs(path);
    const auto result = testsupport::runInChild([&] { return printLoadError(path); });
    // The expected text is that of a failed read, with EISDIR as the reason, and not the one for a
    // file that cannot be opened.
    const std::string raw = testsupport::cannotReadToEnd(path, std::strerror(EISDIR));
    EXPECT_EQ((Lines{"CfgFile(220) at load(): " + raw, raw}), result.errLines());
}

// A configuration with one Application value per row, for the expansion tests.
CfgFile withValues(const Lines& values) {
    CfgFile cfg;
    // Which property carries the values does not matter to the expansion; expanded() only has to
    // read the same one back.
    cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, values);
    return cfg;
}

// The expanded values, by both ways of expanding: a copy of a configuration that is kept,
// and in place in one that is not needed afterwards. Both must agree.
Lines expanded(const Lines& values, const CfgFile::Macros& macros) {
    const CfgFile cfg = withValues(values);
    // The list is copied out within this statement. A reference would be left dangling, because
    // the expanded configuration is a temporary that is destroyed at the end of it.
    const Lines copied = cfg.expandMacros(macros)
                             .getProperties(SectionName::Application)
                             .at(PropertyName::classpath);
    // The temporary copy makes this call take the in-place variant and leaves cfg as it was; here
    // too the values are taken out before the temporary goes away.
    Lines inPlace = CfgFile(cfg)
                        .expandMacros(macros)
                        .getProperties(SectionName::Application)
                        .at(PropertyName::classpath);
    // Compared as a truth value, because a failing EXPECT_EQ would print both lists, and some
    // tests have values of megabytes.
    EXPECT_TRUE(copied == inPlace) << "the copying and the in-place expansion differ";
    return inPlace;
}

struct MacroCase {
    const char* what;
    CfgFile::Macros macros;
    std::string value;
    std::string expected;
};

TEST(CfgFileMacros, Expansion) {
    // A pass applies the macros one after another in table order, and passes repeat while
    // something can still change. With $A before $AB, "$AB" becomes "xB" and the longer name never
    // gets its turn. "$A" giving "[$B]" reaches "[b]" in the same pass, while "$B" giving "[$A]"
    // needs a second one. For $A and $B naming each other, "$B" becomes "$A"; the next pass turns
    // that into "$B" and back into "$A", so nothing changes any more.
    const std::vector<MacroCase> cases = {
        {"no macro name", {{"$APPDIR", "/a"}}, "lib/x.kab", "lib/x.kab"},
        {"empty value", {{"$APPDIR", "/a"}}, "", ""},
        {"empty table", {}, "$APPDIR/x", "$APPDIR/x"},
        {"repeated name", {{"$APPDIR", "/a"}}, "$APPDIR:$APPDIR/x", "/a:/a/x"},
        {"every macro",
         {{"$APPDIR", "/a"}, {"$BINDIR", "/b"}, {"$ROOTDIR", "/r"}},
         "$ROOTDIR|$BINDIR|$APPDIR",
         "/r|/b|/a"},
        {"no word boundaries", {{"$APPDIR", "/a"}}, "x$APPDIRy", "x/ay"},
        {"table order: shorter name first", {{"$A", "x"}, {"$AB", "y"}}, "$AB", "xB"},
        {"chain towards a later name", {{"$A", "[$B]"}, {"$B", "b"}}, "$A", "[b]"},
        {"chain towards an earlier name", {{"$A", "a"}, {"$B", "[$A]"}}, "$B", "[a]"},
        {"inserted text not searched by the same macro", {{"$A", "$A"}}, "$A", "$A"},
        {"replacement removes names", {{"$A", ""}}, "x$A$A$Ay", "xy"},
        {"macros referring to each other settle", {{"$A", "$B"}, {"$B", "$A"}}, "$B", "$A"},
        {"name formed by an earlier macro", {{"$A", "$"}, {"$B", "b"}}, "$AB", "b"},
        {"empty name in the table", {{"", "x"}, {"$A", "a"}}, "$A", "a"},
        {"name of another first byte", {{"$A", "a"}, {"B", "b"}}, "$AB", "ab"},
        {"replacement equal to its name beside another",
         {{"$A", "$A"}, {"$B", "b"}},
         "$A$B",
         "$Ab"},
        {"first macro leaves no name for the later ones", {{"$A", "x"}, {"$B", "y"}}, "$A", "x"},
        {"many occurrences",
         {{"$A", "ab"}},
         "$A-$A-$A-$A-$A-$A-$A-$A-$A-$A-$A",
         "ab-ab-ab-ab-ab-ab-ab-ab-ab-ab-ab"},
    };
    for (const MacroCase& c : cases) {
        EXPECT_EQ(Lines{c.expected}, expanded({c.value}, c.macros)) << c.what;
    }
}

// Each macro refers to the one before it, so every pass resolves exactly one link: the
// longest chain of distinct macros must still be expanded fully.
TEST(CfgFileMacros, LongestChainSettles) {
    // The names have the same length, so none is the beginning of another and no macro can match
    // inside a longer name.
    CfgFile::Macros macros;
    macros["$m00"] = "a";
    for (int i = 1; i < 10; ++i) {
        // For i = 1 this is "$m00", the end of the chain. The last macro, $m09, is wrapped nine
        // times around the "a": nine passes lead from $m09 down to $m00, and the tenth puts in the
        // "a".
        const std::string prev = std::string("$m0") + char('0' + i - 1);
        macros[std::string("$m0") + char('0' + i)] = "<" + prev + ">";
    }
    EXPECT_EQ(Lines{repeat("<", 9) + "a" + repeat(">", 9)}, expanded({"$m09"}, macros));
}

// An application installed below a directory named "$APPDIR": passes never settle. The
// expansion stops after one pass more than there are macros and keeps the value reached.
TEST(CfgFileMacros, SelfReferenceStopsAfterBoundedPasses) {
    // Three macros allow four passes. "$APPDIR/a.kab" gains one "/Apps/" in front and one
    // "/Contents/app" behind in each of them. "$BINDIR/x" spends its first pass on $BINDIR, which
    // brings "/Contents/MacOS", and so has only three passes left to add "/Contents/app".
    const CfgFile::Macros macros = {
        {"$APPDIR", "/Apps/$APPDIR/Contents/app"},
        {"$BINDIR", "/Apps/$APPDIR/Contents/MacOS"},
        {"$ROOTDIR", "/Apps/$APPDIR"},
    };
    EXPECT_EQ(
        (Lines{repeat("/Apps/", 4) + "$APPDIR" + repeat("/Contents/app", 4) + "/a.kab",
               repeat("/Apps/", 4) + "$APPDIR" + repeat("/Contents/app", 3) + "/Contents/MacOS/x"}),
        expanded({"$APPDIR/a.kab", "$BINDIR/x"}, macros));
}

// A chain that settles is expanded to its end, however much a replacement that names the
// next macro several times multiplies the value.
TEST(CfgFileMacros, SettlingChainIsExpandedFully) {
    // $A becomes three times $B, and each $B twenty letters, so one name ends as 3 x 20 = 60
    // letters.
    const CfgFile::Macros macros = {{"$A", "$B$B$B"}, {"$B", repeat("b", 20)}};
    EXPECT_EQ((Lines{repeat("b", 60), "x" + repeat("b", 60) + "y"}),
              expanded({"$A", "x$Ay"}, macros));

    // The executable two levels below a root whose intermediate directory names "$ROOTDIR"
    // many times: $BINDIR expands into many copies of the root, and settles.
    const std::string root = "/" + repeat("r", 200);
    // The root is 201 bytes long and appears once in front and 31 times through $ROOTDIR, so the
    // result has 32 x 201 + 7 = 6439 bytes. That must be produced in full, since growth alone is
    // no reason to stop.
    const std::string binDir = root + "/" + repeat("$ROOTDIR", 31) + "/MacOS";
    const CfgFile::Macros bundle = {
        {"$APPDIR", root + "/Contents/app"}, {"$BINDIR", binDir}, {"$ROOTDIR", root}};
    EXPECT_EQ((Lines{root + "/" + repeat(root, 31) + "/MacOS"}), expanded({"$BINDIR"}, bundle));
}

// Replacement texts that multiply their names would grow without limit. Passes stop after
// one more than there are macros, and no pass is applied that would make the configuration
// grow by more than CfgFile::maxExpansionGrowth bytes in all.
TEST(CfgFileMacros, GrowthIsBounded) {
    // One macro allows two passes: the first makes 50 names out of one, the second 50 x 50 = 2500.
    const CfgFile::Macros doubling = {{"$A", repeat("$A", 50)}};
    EXPECT_EQ(Lines{repeat("$A", 2500)}, expanded({"$A"}, doubling));

    // In table order one pass runs through all three macros, so a single $APPDIR would turn into
    // 400 x 400 x 400 = 64 million names of 8 bytes, about 512 MB before the other slashes are
    // counted.
    const CfgFile::Macros mutual = {
        {"$APPDIR", repeat("$BINDIR/", 400)},
        {"$BINDIR", repeat("$ROOTDIR/", 400)},
        {"$ROOTDIR", repeat("$APPDIR/", 400)},
    };
    const std::string value = "$APPDIR/lib:$ROOTDIR";
    // Already the first pass would pass the allowance (400^3 names of 8 bytes and more),
    // so the value stays as it was. Sizes first: a failure must not print megabytes.
    const Lines result = expanded({value}, mutual);
    ASSERT_EQ(1u, result.size());
    ASSERT_EQ(value.size(), result[0].size());
    EXPECT_EQ(value, result[0]);

    // The allowance is shared by all values: once it is spent, later values keep what the
    // passes reached before it ran out, and the total stays within it.
    const CfgFile::Macros thousandfold = {{"$A", repeat("$A", 1000)}};
    // "$A" has two bytes and is multiplied by 1000 in each of the two passes that one macro
    // allows: 2, then 2000, then 2000000 bytes.
    const std::size_t fullSize = 2 * 1000 * 1000; // two passes
    // Two values more than the allowance can pay for in full, so that it surely runs out before
    // the last one. A limit of 10000000 bytes, for instance, would give 7 values, which would need
    // almost 14000000.
    const std::size_t count = CfgFile::maxExpansionGrowth / fullSize + 2;
    const Lines shared = expanded(Lines(count, "$A"), thousandfold);
    ASSERT_EQ(count, shared.size());
    ASSERT_EQ(fullSize, shared.front().size());
    EXPECT_TRUE(shared.front() == repeat("$A", 1000 * 1000));
    std::size_t total = 0;
    for (const std::string& v : shared) {
        total += v.size();
    }
    // The allowance covers growth only, so the two bytes each value starts with are added to it.
    EXPECT_LE(total, count * 2 + CfgFile::maxExpansionGrowth);
    // The values are served in order: the first one was expanded in full above, and the last one
    // has to show the shortage.
    EXPECT_LT(shared.back().size(), fullSize);
}

// The report names exactly the values whose passes were cut off, and changes nothing.
TEST(CfgFileMacros, ReportNamesUnsettledValues) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::classpath,
                         {"$ROOTDIR/a", "plain", "$APPDIR/b"});
    cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"$APPDIR"});
    // Only $APPDIR contains its own name and can never settle; $ROOTDIR is finished after one
    // replacement.
    const CfgFile::Macros macros = {{"$APPDIR", "/Apps/$APPDIR"}, {"$ROOTDIR", "/r"}};
    CfgFile::ExpansionReport report;
    const CfgFile withReport = cfg.expandMacros(macros, &report);
    // The same expansion without a report must give the same values, including those that were cut
    // off.
    EXPECT_EQ(dump(cfg.expandMacros(macros)), dump(withReport));
    std::vector<std::string> named;
    for (const CfgFile::UnsettledValue& u : report) {
        // The index counts from 0 within the values of one property: "$APPDIR/b" is the third
        // value of the class path and therefore #2, and the count starts again for the arguments.
        named.push_back(std::string(u.section.name()) + "/" + u.property.name() + "#" +
                        std::to_string(u.index));
    }
    EXPECT_EQ((Lines{"Application/app.classpath#2", "ArgOptions/arguments#0"}), named);

    // A chain that settles in the last allowed pass is not reported.
    CfgFile::Macros chain;
    // "$m2" becomes "<$m1>", then "<<$m0>>", then "<<a>>". Three macros allow four passes, so the
    // chain ends within the limit even though each pass resolves just one link.
    chain["$m0"] = "a";
    chain["$m1"] = "<$m0>";
    chain["$m2"] = "<$m1>";
    CfgFile::ExpansionReport none;
    withValues({"$m2"}).expandMacros(chain, &none);
    EXPECT_TRUE(none.empty());

    // Cut off by the growth allowance.
    CfgFile::ExpansionReport grown;
    // A second pass would need 100000 x 100000 names of two bytes, about 20 GB, so the value is
    // cut off with names still in it and must be reported.
    withValues({"$A"}).expandMacros({{"$A", repeat("$A", 100000)}}, &grown);
    EXPECT_EQ(1u, grown.size());
}

TEST(CfgFileMacros, NamesAndOriginalUntouched) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::splash, {"app.png"});
    cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"Arg", "$APPDIR"});
    // Three of these macro names also occur in the section and property names. Were those expanded
    // too, "app.splash" would turn into "X.splash" and could no longer be found.
    const CfgFile::Macros macros = {
        {"app", "X"}, {"Application", "Y"}, {"Arg", "Z"}, {"$APPDIR", "/a"}};
    const CfgFile copy = cfg.expandMacros(macros);
    EXPECT_EQ((Lines{"Application/app.splash=X.png", "ArgOptions/arguments=Z",
                     "ArgOptions/arguments=/a"}),
              dump(copy));
    EXPECT_EQ((Lines{"Application/app.splash=app.png", "ArgOptions/arguments=Arg",
                     "ArgOptions/arguments=$APPDIR"}),
              dump(cfg));
    // The property must still be found under its identifier in the copy, not merely print the same
    // name.
    EXPECT_EQ(1u, copy.getProperties(SectionName::Application).count(PropertyName::splash));
}

TEST_F(CfgFileTest, ExpandLoadedFileWithEmptyTableKeepsEverything) {
    const CfgFile cfg = loadText("[Application]\napp.classpath=$APPDIR/a.kab\n"
                                 "app.classpath=$BINDIR/b.kab\n[ArgOptions]\narguments=x\n");
    // Without macros the names in the values are ordinary text and stay as they are; both values
    // of the repeated class path must survive as well.
    const CfgFile copy = cfg.expandMacros({});
    EXPECT_EQ(dump(cfg), dump(copy));
    EXPECT_EQ(3u, dump(copy).size());
}

TEST(CfgFileValues, GetPropertiesOfMissingSection) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::splash, {"s"});
    const CfgFile::PropertyTable& first = cfg.getProperties(SectionName::ArgOptions);
    const CfgFile::PropertyTable& second = cfg.getProperties(SectionName::YeltOptions);
    EXPECT_TRUE(first.empty());
    // Both missing sections answer with the same empty table, compared here by address. A caller
    // can therefore search the result directly, without first asking whether the section exists.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.end(), first.find(PropertyName::arguments));
    EXPECT_EQ(1u, cfg.getProperties(SectionName::Application).size());
}

TEST(CfgFileValues, SetPropertyValue) {
    CfgFile cfg;
    CfgFile& self =
        cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"a", "b", "c"});
    // The call returns the object itself and not a copy, which is what makes the chained calls
    // below act on cfg.
    EXPECT_EQ(&cfg, &self);
    EXPECT_EQ((Lines{"ArgOptions/arguments=a", "ArgOptions/arguments=b", "ArgOptions/arguments=c"}),
              dump(cfg));

    // Setting a property replaces its whole list, so "a", "b", "c" give way to "z" and nothing is
    // appended. Setting another property of the same section leaves the list alone.
    cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::mainclass, {"M"})
        .setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"z"});
    EXPECT_EQ((Lines{"ArgOptions/app.mainclass=M", "ArgOptions/arguments=z"}), dump(cfg));
}

TEST(CfgFileValues, SetPropertyValueFromAListGivenAway) {
    CfgFile cfg;
    // Being const, this list can only be copied from; the check at the end shows that it was still
    // whole after the configuration got its values and then others.
    const CfgFile::Values kept = {"k"};
    cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, kept);
    CfgFile::Values given = {"a", "b"};
    // Replaces the "k" set before. What is left in the moved-from list is not checked, and callers
    // should not rely on it.
    cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, std::move(given));
    EXPECT_EQ((Lines{"ArgOptions/arguments=a", "ArgOptions/arguments=b"}), dump(cfg));
    EXPECT_EQ(CfgFile::Values{"k"}, kept);
}

TEST(CfgFileValues, TakeValuesMovesThePropertyOut) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"a", "b"})
        .setPropertyValue(SectionName::ArgOptions, PropertyName::mainclass, {"M"});
    EXPECT_EQ((CfgFile::Values{"a", "b"}),
              cfg.takeValues(SectionName::ArgOptions, PropertyName::arguments));
    EXPECT_EQ((Lines{"ArgOptions/app.mainclass=M"}), dump(cfg));
    // dump() prints nothing for a property with an empty list, so only this count shows that the
    // property itself is gone and not just its values.
    EXPECT_EQ(0u, cfg.getProperties(SectionName::ArgOptions).count(PropertyName::arguments));
    // A missing property and a missing section give an empty list and change nothing.
    EXPECT_EQ(CfgFile::Values{}, cfg.takeValues(SectionName::ArgOptions, PropertyName::arguments));
    EXPECT_EQ(CfgFile::Values{}, cfg.takeValues(SectionName::Application, PropertyName::splash));
    EXPECT_EQ((Lines{"ArgOptions/app.mainclass=M"}), dump(cfg));
}

TEST(CfgFileValues, AsStringAndAsPathList) {
    struct Case {
        std::string string;
        std::string pathList;
        Lines values;
    };
    // The string form is the last value, the path list joins all of them with colons, and an empty
    // list gives an empty text for both. Colons inside a value are not escaped, so {"a:b", "c"}
    // and {"a", "b", "c"} give the same path list. An empty last value leaves its colon behind:
    // "x:".
    const std::vector<Case> cases = {
        {"a", "a", {"a"}},
        {"c", "a:b:c", {"a", "b", "c"}},
        {"c", "a:b:c", {"a:b", "c"}},
        {"", "x:", {"x", ""}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        const CfgFile::PropertyTable::value_type entry(PropertyName::classpath, c.values);
        EXPECT_EQ(c.string, CfgFile::asString(entry)) << c.pathList;
        EXPECT_EQ(c.pathList, CfgFile::asPathList(entry)) << c.pathList;
    }
}

TEST_F(CfgFileTest, AsStringOfRepeatedPropertyIsTheLast) {
    // Loading collects both lines as two values of one property. Reading it as a string then makes
    // the later line win, while the path list still contains the earlier one.
    const CfgFile cfg = loadText("[Application]\napp.mainclass=First\napp.mainclass=Second\n");
    const CfgFile::PropertyTable& app = cfg.getProperties(SectionName::Application);
    const auto it = app.find(PropertyName::mainclass);
    // Fatal, because the iterator is dereferenced right after it.
    ASSERT_NE(app.end(), it);
    EXPECT_EQ("Second", CfgFile::asString(*it));
    EXPECT_EQ("First:Second", CfgFile::asPathList(*it));
}

} // namespace
