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

// Absolute path of the running executable, one level of symbolic link followed.
std::string getProcessModulePath();
// `path` holds a path and its terminating NUL. Returns the path, or the target of the link
// it names (a relative target is taken relative to the link's own directory).
std::string getRealPath(const std::vector<char>& path);

// Any value other than ExcludeProgramName keeps the program name.
enum CommandArgProgramNameMode : int { IncludeProgramName = 0, ExcludeProgramName = 1 };
// Arguments from `argv`, without those that begin with "-psn_".
std::vector<std::string> getCommandArgs(CommandArgProgramNameMode mode = ExcludeProgramName);

} // namespace SysInfo
