// The finding-code registry against the packagers' reference: the tables of sections 10
// ("Info.plist") and 11 ("The findings") list exactly the registry's codes, each once, with
// its severity.
#include "share/native/check/FindingCodes.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ReferenceDoc.h"

namespace {

using testsupport::ReferenceDoc;

// Code to severity cell, from every table of `text` whose head starts "| code | severity |".
void collectCodeRows(const std::string& text, std::multimap<std::string, std::string>& rows) {
    for (const ReferenceDoc::Table& table : ReferenceDoc::tables(text)) {
        if (table.head.size() < 2 || ReferenceDoc::lowered(table.head[0]) != "code" ||
            ReferenceDoc::lowered(table.head[1]) != "severity") {
            continue;
        }
        for (const std::vector<std::string>& row : table.rows) {
            rows.emplace(ReferenceDoc::unquoted(row.at(0)), row.at(1));
        }
    }
}

TEST(FindingCodes, ReferenceListsEachCodeOnceWithItsSeverity) {
    const ReferenceDoc doc = ReferenceDoc::load();
    std::multimap<std::string, std::string> rows;
    collectCodeRows(doc.section(10), rows);
    collectCodeRows(doc.section(11), rows);

    std::set<std::string> registered;
    for (const check::FindingCode& entry : check::findingCodes) {
        SCOPED_TRACE(entry.name);
        registered.insert(entry.name);
        ASSERT_EQ(1u, rows.count(entry.name)) << "listed once in sections 10 and 11";
        const std::string& cell = rows.find(entry.name)->second;
        const std::string severity = check::severityName(entry.severity);
        // The default severity first; a documented other one named in the same cell.
        EXPECT_EQ(0u, cell.find(severity)) << cell;
        if (entry.hasOther) {
            EXPECT_NE(std::string::npos,
                      cell.find(check::severityName(entry.other), severity.size()))
                << cell;
        } else {
            EXPECT_EQ(severity, cell);
        }
    }
    for (const auto& row : rows) {
        EXPECT_EQ(1u, registered.count(row.first)) << row.first << " is in no registry entry";
    }
}

TEST(FindingCodes, NamesAreDistinctAndWellFormed) {
    std::set<std::string> names;
    for (const check::FindingCode& entry : check::findingCodes) {
        const std::string name = entry.name;
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_EQ(std::string::npos, name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-")) << name;
        EXPECT_NE(std::string(), entry.when) << name;
    }
}

} // namespace

namespace {

// Each code's place in the reference, which its help names, is the part whose table lists it.
TEST(FindingCodes, PlaceNamesThePartThatListsTheCode) {
    const ReferenceDoc doc = ReferenceDoc::load();
    for (const check::FindingCode& entry : check::findingCodes) {
        const check::ReferencePlace place = check::referencePlace(entry.code);
        const std::string section = doc.section(place.section);
        const std::string heading = std::string("\n### ") + place.heading + "\n";
        const std::string::size_type start = section.find(heading);
        ASSERT_NE(std::string::npos, start) << entry.name << ": " << place.heading;
        const std::string::size_type end = section.find("\n### ", start + heading.size());
        std::multimap<std::string, std::string> rows;
        collectCodeRows(section.substr(start, end == std::string::npos ? end : end - start), rows);
        EXPECT_EQ(1u, rows.count(entry.name)) << entry.name << " under " << place.heading;
    }
}

} // namespace
