// What the launcher asks of the system: its arguments, the environment, its standard
// descriptors, its own path and where symbolic links lead.
#pragma once

#include <new>
#include <string>
#include <vector>

namespace SysInfo {

// The process's arguments as the first entry into `main` received them.
extern int argc;
extern char** argv;

// Throws TvkError when the variable is not set; a variable set to empty gives "".
std::string getEnvVariable(const std::string& name);
// The value when set (also when empty), otherwise `defValue`. Never throws.
std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& defValue);
bool isEnvVariableSet(const std::string& name);
// setenv with overwrite; throws TvkError on failure.
void setEnvVariable(const std::string& name, const std::string& value);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// process opens later becomes its standard input, output or error stream. Call it first
// thing in the process. Never allocates or throws; a descriptor that cannot be opened stays
// closed.
void openClosedStandardDescriptors() noexcept;

// Absolute path of the running executable, symbolic links to it followed (getRealPath).
std::string getProcessModulePath();
// `path` holds a path and its terminating NUL. Returns the path, or, when it names a symbolic
// link, the end of the chain of links that starts there: each target in turn, a relative one
// taken against the directory of the link that holds it, up to 40 links (more throws TvkError,
// as for a loop). Directory links along the path are kept as named. Throws TvkError when the
// given path cannot be examined or a link cannot be read; a chain ending at nothing is not
// an error here.
std::string getRealPath(const std::vector<char>& path);

// Any value other than ExcludeProgramName keeps the program name.
enum CommandArgProgramNameMode : int { IncludeProgramName = 0, ExcludeProgramName = 1 };
// Arguments from `argv`, without those that begin with "-psn_".
std::vector<std::string> getCommandArgs(CommandArgProgramNameMode mode = ExcludeProgramName);

} // namespace SysInfo
