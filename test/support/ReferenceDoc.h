// The packagers' reference (docs/packaging.md) as tests read it: its numbered sections and the
// Markdown tables in them, so that a test can hold a table to what the code defines.
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "test/support/TempDir.h"

namespace testsupport {

class ReferenceDoc {
public:
    // One table: its head's cells and its rows' cells, each cell without the blanks around it.
    struct Table {
        std::vector<std::string> head;
        std::vector<std::vector<std::string>> rows;
    };

    explicit ReferenceDoc(std::string markdown) : text(std::move(markdown)) {}

    static ReferenceDoc load() {
        return ReferenceDoc(readFile(std::string(TVK_TEST_SOURCE_DIR) + "/docs/packaging.md"));
    }

    // The text of section "## <number>. ...", up to the next "## " heading. Throws when there is
    // no such section.
    std::string section(int number) const {
        const std::string heading = "\n## " + std::to_string(number) + ". ";
        const std::string::size_type start = text.find(heading);
        if (start == std::string::npos) {
            throw std::runtime_error("no section " + std::to_string(number) + " in the reference");
        }
        const std::string::size_type end = text.find("\n## ", start + heading.size());
        return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
    }

    // Every table of `part`: a run of lines that begin with '|', the second being the rule.
    static std::vector<Table> tables(const std::string& part) {
        std::vector<Table> out;
        std::vector<std::string> lines;
        std::string::size_type pos = 0;
        while (pos <= part.size()) {
            const std::string::size_type end = part.find('\n', pos);
            lines.push_back(
                part.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
            if (end == std::string::npos) {
                break;
            }
            pos = end + 1;
        }
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (!isRow(lines[i]) || !isRow(lines[i + 1]) ||
                lines[i + 1].find_first_not_of("|-: ") != std::string::npos) {
                continue;
            }
            Table table;
            table.head = cells(lines[i]);
            for (i += 2; i < lines.size() && isRow(lines[i]); ++i) {
                table.rows.push_back(cells(lines[i]));
            }
            out.push_back(table);
        }
        return out;
    }

    // Every `...` span of `part`, in order.
    static std::vector<std::string> codeSpans(const std::string& part) {
        std::vector<std::string> out;
        for (std::string::size_type open = part.find('`'); open != std::string::npos;) {
            const std::string::size_type close = part.find('`', open + 1);
            if (close == std::string::npos) {
                break;
            }
            out.push_back(part.substr(open + 1, close - open - 1));
            open = part.find('`', close + 1);
        }
        return out;
    }

    // A cell's text without the backquotes around it.
    static std::string unquoted(const std::string& cell) {
        if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
            return cell.substr(1, cell.size() - 2);
        }
        return cell;
    }

    static std::string lowered(std::string s) {
        for (char& c : s) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return s;
    }

private:
    static bool isRow(const std::string& line) { return !line.empty() && line[0] == '|'; }

    static std::vector<std::string> cells(const std::string& line) {
        std::vector<std::string> out;
        std::string::size_type start = 1;
        while (start < line.size()) {
            const std::string::size_type bar = line.find('|', start);
            const std::string cell =
                line.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            const std::string::size_type first = cell.find_first_not_of(' ');
            const std::string::size_type last = cell.find_last_not_of(' ');
            out.push_back(first == std::string::npos ? std::string()
                                                     : cell.substr(first, last - first + 1));
            if (bar == std::string::npos) {
                break;
            }
            start = bar + 1;
        }
        return out;
    }

    std::string text;
};

} // namespace testsupport
