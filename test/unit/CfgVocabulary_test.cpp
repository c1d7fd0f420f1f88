// The configuration's vocabulary against the places that spell it again: the packagers'
// reference (sections 3, 4 and 12), the CMake function's macro expression and the fuzzer's
// dictionary.
#include "share/native/applauncher/CfgVocabulary.h"

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ReferenceDoc.h"
#include "test/support/TempDir.h"

namespace {

using testsupport::ReferenceDoc;
typedef std::vector<std::string> Names;

Names macroNames() {
    Names out;
    for (const CfgVocabulary::Macro& m : CfgVocabulary::macros) {
        out.push_back(m.name);
    }
    return out;
}

std::set<std::string> sectionNames(bool readOnly) {
    std::set<std::string> out;
    for (const CfgVocabulary::Section& s : CfgVocabulary::sections) {
        if (!readOnly || s.isRead) {
            out.insert(s.id->name());
        }
    }
    return out;
}

std::set<std::string> propertyNames() {
    std::set<std::string> out;
    for (const CfgVocabulary::Property& p : CfgVocabulary::properties) {
        out.insert(p.id->name());
    }
    return out;
}

std::string sourceFile(const std::string& rel) {
    return testsupport::readFile(std::string(TVK_TEST_SOURCE_DIR) + "/" + rel);
}

// The text with every run of blanks and line feeds as one blank.
std::string flowed(const std::string& text) {
    return std::regex_replace(text, std::regex("[ \n]+"), " ");
}

// The number a sentence of the reference spells out ("five sections").
int numberWord(const std::string& word) {
    static const std::map<std::string, int> words = {
        {"one", 1},     {"two", 2},     {"three", 3},     {"four", 4},      {"five", 5},
        {"six", 6},     {"seven", 7},   {"eight", 8},     {"nine", 9},      {"ten", 10},
        {"eleven", 11}, {"twelve", 12}, {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15}};
    const auto it = words.find(ReferenceDoc::lowered(word));
    return it == words.end() ? -1 : it->second;
}

const char* useWords(CfgVocabulary::Use use) {
    switch (use) {
    case CfgVocabulary::Use::LastValue:
        return "the last";
    case CfgVocabulary::Use::EachValue:
    case CfgVocabulary::Use::Joined:
        return "every value";
    case CfgVocabulary::Use::NotRead:
        return "none";
    }
    return "";
}

// Section 3: one row per property, with the section that reads it and how many of its values
// count; one "any" row per section that is stored and never read.
TEST(CfgVocabulary, ReferenceTableOfSectionsAndProperties) {
    const std::string part = ReferenceDoc::load().section(3);
    const std::vector<ReferenceDoc::Table> tables = ReferenceDoc::tables(part);
    ASSERT_FALSE(tables.empty());
    const ReferenceDoc::Table& table = tables[0];
    ASSERT_EQ((Names{"Section", "Property", "Values used", "What it does"}), table.head);

    std::map<std::string, std::vector<std::string>> rows; // property to its row
    std::set<std::string> unreadSections;
    for (const std::vector<std::string>& row : table.rows) {
        const std::string property = ReferenceDoc::unquoted(row.at(1));
        if (property == "any") {
            EXPECT_EQ("none", row.at(2));
            unreadSections.insert(ReferenceDoc::unquoted(row.at(0)));
        } else {
            EXPECT_TRUE(rows.emplace(property, row).second) << property << " twice";
        }
    }
    for (const CfgVocabulary::Property& p : CfgVocabulary::properties) {
        SCOPED_TRACE(p.id->name());
        const auto it = rows.find(p.id->name());
        ASSERT_NE(rows.end(), it);
        EXPECT_EQ(p.section->name(), ReferenceDoc::unquoted(it->second.at(0)));
        EXPECT_EQ(useWords(p.use), it->second.at(2));
        rows.erase(it);
    }
    EXPECT_TRUE(rows.empty()) << rows.begin()->first << " is no property of the vocabulary";

    std::set<std::string> unread;
    for (const CfgVocabulary::Section& s : CfgVocabulary::sections) {
        if (!s.isRead) {
            unread.insert(s.id->name());
        }
    }
    EXPECT_EQ(unread, unreadSections);

    std::smatch counts;
    const std::string text = flowed(part);
    ASSERT_TRUE(std::regex_search(
        text, counts, std::regex("The launcher knows (\\w+) sections and (\\w+) properties")));
    EXPECT_EQ(static_cast<int>(CfgVocabulary::sectionCount), numberWord(counts[1]));
    EXPECT_EQ(static_cast<int>(CfgVocabulary::propertyCount), numberWord(counts[2]));
}

// Section 4: the macros' table and the order of expansion, as the vocabulary has them.
TEST(CfgVocabulary, ReferenceTableOfMacrosAndTheirOrder) {
    const std::string part = ReferenceDoc::load().section(4);
    const std::vector<ReferenceDoc::Table> tables = ReferenceDoc::tables(part);
    ASSERT_FALSE(tables.empty());
    ASSERT_EQ("Macro", tables[0].head.at(0));
    Names listed;
    for (const std::vector<std::string>& row : tables[0].rows) {
        listed.push_back(ReferenceDoc::unquoted(row.at(0)));
    }
    EXPECT_EQ(macroNames(), listed);

    const std::string text = flowed(part);
    std::smatch order;
    ASSERT_TRUE(std::regex_search(text, order, std::regex("in the order ((`[^`]+`(, )?)+)")));
    EXPECT_EQ(macroNames(), ReferenceDoc::codeSpans(order[1]));
    std::smatch count;
    ASSERT_TRUE(std::regex_search(text, count, std::regex("(\\w+) macros may appear")));
    EXPECT_EQ(static_cast<int>(CfgVocabulary::macroCount), numberWord(count[1]));
}

// Section 12: the headers a packager writes are the sections the launcher reads, and the
// macros named are the vocabulary's.
TEST(CfgVocabulary, ReferenceChecklist) {
    const std::string part = ReferenceDoc::load().section(12);
    std::set<std::string> headers;
    std::set<std::string> macros;
    for (const std::string& span : ReferenceDoc::codeSpans(part)) {
        if (std::regex_match(span, std::regex("\\[\\w+\\]"))) {
            headers.insert(span.substr(1, span.size() - 2));
        } else if (std::regex_match(span, std::regex("\\$[A-Z]+"))) {
            macros.insert(span);
        }
    }
    EXPECT_EQ(sectionNames(true), headers);
    const Names names = macroNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), macros);
}

// tavik_add_bundle() writes a path that begins with a macro as given: its expression names
// the vocabulary's macros.
TEST(CfgVocabulary, CMakeMacroExpression) {
    const std::string cmake = sourceFile("cmake/TavikBundle.cmake");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cmake, m, std::regex("\"\\^\\\\\\\\\\$\\(([A-Z|]+)\\)\"")));
    Names inExpression;
    const std::string alternatives = m[1];
    std::string::size_type start = 0;
    for (std::string::size_type bar; (bar = alternatives.find('|', start)) != std::string::npos;
         start = bar + 1) {
        inExpression.push_back("$" + alternatives.substr(start, bar - start));
    }
    inExpression.push_back("$" + alternatives.substr(start));
    EXPECT_EQ(macroNames(), inExpression);
}

// The fuzzer's dictionary holds every header, every "name=" and every macro of the
// vocabulary, and no other token of those shapes.
TEST(CfgVocabulary, FuzzerDictionary) {
    const std::string dict = sourceFile("fuzz/cfgfile.dict");
    std::set<std::string> headers;
    std::set<std::string> properties;
    std::set<std::string> macros;
    const std::regex token("^\"(.*)\"$");
    std::string::size_type pos = 0;
    while (pos < dict.size()) {
        const std::string::size_type end = dict.find('\n', pos);
        const std::string line = dict.substr(pos, end == std::string::npos ? end : end - pos);
        pos = end == std::string::npos ? dict.size() : end + 1;
        std::smatch m;
        if (!std::regex_match(line, m, token)) {
            continue;
        }
        const std::string t = m[1];
        if (std::regex_match(t, std::regex("\\[\\w+\\]"))) {
            headers.insert(t.substr(1, t.size() - 2));
        } else if (std::regex_match(t, std::regex("[a-z.-]+="))) {
            properties.insert(t.substr(0, t.size() - 1));
        } else if (std::regex_match(t, std::regex("\\$[A-Z]+"))) {
            macros.insert(t);
        }
    }
    EXPECT_EQ(sectionNames(false), headers);
    EXPECT_EQ(propertyNames(), properties);
    const Names names = macroNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), macros);
}

// The property each entry names is found by its name, and every property is read from a
// section the parser knows.
TEST(CfgVocabulary, EntriesAreConsistent) {
    for (const CfgVocabulary::Property& p : CfgVocabulary::properties) {
        SCOPED_TRACE(p.id->name());
        EXPECT_EQ(&p, &CfgVocabulary::property(*p.id));
        EXPECT_EQ(1u, sectionNames(false).count(p.section->name()));
        if (p.use == CfgVocabulary::Use::NotRead) {
            EXPECT_EQ(CfgVocabulary::Path::None, p.path);
        }
    }
    EXPECT_EQ(CfgVocabulary::sectionCount, sectionNames(false).size());
    EXPECT_EQ(CfgVocabulary::propertyCount, propertyNames().size());
}

} // namespace
