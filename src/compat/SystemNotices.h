// Stand-ins for the macOS calls of the failure notices, off macOS.
#pragma once

#include <string>

// Stand-ins for the macOS calls that make a failed start seen (the system log, the alert) and
// for the parent process query that decides whether the process was started by launchd. Off
// macOS nothing is shown: each call that would show something records what it was asked as
// one line in the file that TVK_COMPAT_RECORD names, when that is set and not empty (the
// tests name it; nothing else does). A line is the call's name and its arguments separated by
// tabs, each with '\' written "\\", a tab "\t" and a line feed "\n"; a null string is "(null)".

// getppid(), unless TVK_COMPAT_PARENT_PID is set: then its value, so that a test can start the
// launcher as launchd's child.
int compatGetParentProcessId();

// syslog(priority, "%s", message) under the tag `ident`. Records
// "syslog<TAB>priority<TAB>ident<TAB>message".
void compatSyslog(int priority, const char* ident, const char* message);

// The modal alert with UTF-8 texts; null buttons take the system's defaults (the default
// button "OK", no other). Records "alert<TAB>timeout<TAB>flags<TAB>header<TAB>message<TAB>
// default<TAB>alternate<TAB>other", the timeout in whole seconds. Returns 0, as the system does
// when the default button was pressed.
int compatDisplayAlert(double timeout, unsigned long flags, const char* header,
                       const char* message, const char* defaultButton,
                       const char* alternateButton, const char* otherButton);

// What CoreFoundation gives for the string `key` of the top-level dictionary of a property
// list, for the XML form only: the text of the <string> that follows <key>`key`</key> in the
// outermost <dict>, its character references and the five entities decoded; "" when the key
// is missing, its value is not a string or `xml` is no such dictionary. Comments, the XML
// declaration and the document type are skipped; CDATA is not read.
std::string compatPropertyListString(const std::string& xml, const std::string& key);

// The system's facts from uname(): "<sysname> <release>" as the version, the kernel's version
// as the build, the machine as the architecture; each left empty when uname fails.
void compatSystemFacts(std::string& version, std::string& build, std::string& architecture);
