# Cross build for macOS on a Linux host, for CI's macOS checks: clang targets Apple and links
# through ld64.lld against a stub SDK of text stubs (.tbd) that .ci/macos-check makes. The SDK
# has no headers, so the host's C library and libstdc++ headers stand in, with the stub header
# directory beside this file for the few Apple-only declarations.
#
# The deployment target and the architectures are left to the project's own defaults.
set(CMAKE_SYSTEM_NAME Darwin)

if(NOT TVK_MACOS_SDK)
    message(FATAL_ERROR "Set TVK_MACOS_SDK to the stub SDK directory")
endif()
set(CMAKE_OSX_SYSROOT "${TVK_MACOS_SDK}" CACHE PATH "Stub SDK")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TVK_MACOS_SDK)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-apple-darwin)
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-darwin)
# The LLVM tools of the default version, which is clang's (the llvm and lld packages).
execute_process(COMMAND llvm-config --bindir OUTPUT_VARIABLE tvk_llvm_bin
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(CMAKE_AR ${tvk_llvm_bin}/llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${tvk_llvm_bin}/llvm-ranlib CACHE FILEPATH "")
# clang runs ld64.lld from its own directory and, knowing it, passes the platform version.
# A linker warning (such as an exported name that names no visible symbol) fails the link. The
# compile flags below reach the link line too, where the header options mean nothing.
set(tvk_link_flags "-fuse-ld=lld -Wl,-fatal_warnings -Wno-unused-command-line-argument")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${tvk_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${tvk_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${tvk_link_flags}")
# Checks at configure time build static libraries: nothing links before the stubs exist.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Host headers in the order a Linux build searches them: libstdc++ first, the C library after
# clang's own headers. Darwin predefines the nullability keywords under names that glibc uses
# for its own attribute macros, and libstdc++ expects the GNU extensions of glibc.
execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE tvk_gcc_major
    OUTPUT_STRIP_TRAILING_WHITESPACE)
set(tvk_host_flags
    -isystem ${CMAKE_CURRENT_LIST_DIR}/include
    -nostdinc++
    -isystem /usr/include/c++/${tvk_gcc_major}
    -isystem /usr/include/x86_64-linux-gnu/c++/${tvk_gcc_major}
    -isystem /usr/include/c++/${tvk_gcc_major}/backward
    -idirafter /usr/include/x86_64-linux-gnu
    -idirafter /usr/include
    -U__nonnull -U__nullable -U__null_unspecified
    -D_GNU_SOURCE)
string(REPLACE ";" " " tvk_host_flags "${tvk_host_flags}")
set(CMAKE_C_FLAGS_INIT "${tvk_host_flags}")
# C++ links against the C++ runtime of macOS, as on a Mac.
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++ ${tvk_host_flags}")

# The check compiles tavik-check but links only the launcher, so the property-list and zip
# libraries of the host (Linux shared objects, which a Darwin build does not look for) are named
# and never searched; their headers come from the host's /usr/include like the others.
set(TVK_PLIST_INCLUDE_DIR /usr/include CACHE PATH "")
set(TVK_PLIST_LIBRARY plist-2.0 CACHE FILEPATH "")
set(TVK_ZIP_INCLUDE_DIR /usr/include CACHE PATH "")
set(TVK_ZIP_LIBRARY zip CACHE FILEPATH "")
