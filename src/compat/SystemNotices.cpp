// Stand-ins for the macOS calls of the failure notices: records of what would be shown, the
// XML form of a property list and uname() for what the system would say of itself.
#include "compat/SystemNotices.h"

#if !defined(__APPLE__)

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

void addField(std::string& line, const char* value) {
    line += '\t';
    if (!value) {
        line += "(null)";
        return;
    }
    for (const char* p = value; *p; ++p) {
        switch (*p) {
        case '\\':
            line += "\\\\";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\n':
            line += "\\n";
            break;
        default:
            line += *p;
        }
    }
}

// Appends `line` and a line feed to the record file, in one write, so that the lines of
// processes that fail at once do not mix.
void record(std::string line) {
    const char* const path = std::getenv("TVK_COMPAT_RECORD");
    if (!path || !*path) {
        return;
    }
    line += '\n';
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    while (::write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

// One tag of an XML text: its name, whether it closes an element (</name>) or is one of its
// own (<name/>), and where it ends.
struct Tag {
    std::string name;
    bool closing = false;
    bool empty = false;
};

// The next tag at or after `pos`, comments, declarations and processing instructions passed
// over; `pos` is left after it. False when there is none.
bool nextTag(const std::string& xml, std::size_t& pos, Tag& tag) {
    for (;;) {
        const std::size_t open = xml.find('<', pos);
        if (open == std::string::npos) {
            return false;
        }
        if (xml.compare(open, 4, "<!--") == 0) {
            const std::size_t end = xml.find("-->", open + 4);
            if (end == std::string::npos) {
                return false;
            }
            pos = end + 3;
            continue;
        }
        const std::size_t close = xml.find('>', open);
        if (close == std::string::npos) {
            return false;
        }
        pos = close + 1;
        if (xml[open + 1] == '?' || xml[open + 1] == '!') {
            continue;
        }
        tag.closing = xml[open + 1] == '/';
        tag.empty = xml[close - 1] == '/';
        const std::size_t first = open + (tag.closing ? 2 : 1);
        std::size_t last = first;
        while (last < close && xml[last] != '/' && xml[last] != ' ' && xml[last] != '\t' &&
               xml[last] != '\n' && xml[last] != '\r') {
            ++last;
        }
        tag.name = xml.substr(first, last - first);
        return true;
    }
}

void appendUtf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character data of `xml` from `pos` up to the next '<', its references decoded; `pos` is
// left at that '<'. A reference that is not one is kept as it stands.
std::string textAt(const std::string& xml, std::size_t& pos) {
    static const struct {
        const char* name;
        char c;
    } entities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    while (pos < xml.size() && xml[pos] != '<') {
        const std::size_t semicolon = xml[pos] == '&' ? xml.find(';', pos) : std::string::npos;
        if (semicolon == std::string::npos || semicolon > pos + 10) {
            out += xml[pos++];
            continue;
        }
        const std::string name = xml.substr(pos + 1, semicolon - pos - 1);
        bool decoded = false;
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string digits = name.substr(hex ? 2 : 1);
            char* end = nullptr;
            const unsigned long c = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (!digits.empty() && end && *end == '\0' && c > 0 && c <= 0x10FFFF &&
                !(c >= 0xD800 && c <= 0xDFFF)) {
                appendUtf8(out, c);
                decoded = true;
            }
        }
        for (const auto& e : entities) {
            if (!decoded && name == e.name) {
                out += e.c;
                decoded = true;
            }
        }
        if (decoded) {
            pos = semicolon + 1;
        } else {
            out += xml[pos++];
        }
    }
    return out;
}

} // namespace

std::string compatPropertyListString(const std::string& xml, const std::string& key) {
    std::size_t pos = 0;
    Tag tag;
    do {
        if (!nextTag(xml, pos, tag)) {
            return std::string();
        }
    } while (tag.closing || tag.name != "dict");
    if (tag.empty) {
        return std::string();
    }
    // Elements open inside the outermost dictionary; its keys and values are at depth 0.
    std::size_t depth = 0;
    bool keyMatched = false;
    while (nextTag(xml, pos, tag)) {
        if (tag.closing) {
            if (depth == 0) {
                return std::string(); // the end of the dictionary
            }
            --depth;
            continue;
        }
        if (depth == 0 && keyMatched) {
            // The value of the key: a string, or nothing this reads.
            std::string value;
            if (tag.name == "string" && !tag.empty) {
                value = textAt(xml, pos);
            }
            return value;
        }
        if (depth == 0 && tag.name == "key" && !tag.empty) {
            keyMatched = textAt(xml, pos) == key;
            if (!nextTag(xml, pos, tag)) {
                return std::string();
            }
            continue;
        }
        if (!tag.empty) {
            ++depth;
        }
    }
    return std::string();
}

void compatSystemFacts(std::string& version, std::string& build, std::string& architecture) {
    struct utsname names;
    if (::uname(&names) != 0) {
        return;
    }
    version = std::string(names.sysname) + " " + names.release;
    build = names.version;
    architecture = names.machine;
}

int compatGetParentProcessId() {
    const char* const given = std::getenv("TVK_COMPAT_PARENT_PID");
    return given ? std::atoi(given) : static_cast<int>(::getppid());
}

void compatSyslog(int priority, const char* ident, const char* message) {
    try {
        std::string line = "syslog";
        addField(line, std::to_string(priority).c_str());
        addField(line, ident);
        addField(line, message);
        record(line);
    } catch (...) {
        // As the system's call, this one never fails its caller: the line is lost.
    }
}

int compatDisplayAlert(double timeout, unsigned long flags, const char* header,
                       const char* message, const char* defaultButton,
                       const char* alternateButton, const char* otherButton) {
    try {
        std::string line = "alert";
        addField(line, std::to_string(static_cast<long>(timeout)).c_str());
        addField(line, std::to_string(flags).c_str());
        addField(line, header);
        addField(line, message);
        addField(line, defaultButton);
        addField(line, alternateButton);
        addField(line, otherButton);
        record(line);
    } catch (...) {
        // As the system's call, this one never fails its caller: the alert is not shown.
    }
    return 0;
}

#endif
