// Prints SysInfo::getProcessModulePath() and a line feed on standard output; on failure
// prints the error on standard error and exits with 1.
#include <exception>
#include <iostream>

#include "share/native/common/SysInfo.h"

int main() {
    try {
        std::cout << SysInfo::getProcessModulePath() << '\n';
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
