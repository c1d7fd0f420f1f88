// The entry point of tavik-check.
#include <iostream>
#include <string>
#include <vector>

#include "share/native/check/CheckCommand.h"

int main(int argc, char** argv) {
    return check::runCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
