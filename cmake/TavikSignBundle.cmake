# Signs an assembled bundle for tavik_add_bundle(SIGN_IDENTITY ...), inside out, as the
# packagers' reference (section 10, "Signing, inside out") writes the steps:
#   1. xattr -cr: codesign refuses files that carry Finder information or a resource fork;
#   2. the bundle's code as `tavik-check --list-code` lists it, one piece at a time, each before
#      what holds it (codesign finds no nested code in Contents/runtime or Contents/app):
#        code        a library or other Mach-O file that is no executable: no entitlements;
#        executable  with the entitlements, since it may start a virtual machine of its own;
#        helper      an executable in Contents/Helpers or beside the launcher in
#                    Contents/MacOS: with the helpers' entitlements, if any;
#        bundle      a nested bundle (.framework, .app, ...), after its contents, keeping the
#                    entitlements its main executable was just given;
#   3. the bundle, with the entitlements, which signs the launcher as its main executable (a
#      separate signature of the launcher would be replaced here);
#   4. codesign --verify --deep --strict.
# Every signature has the hardened runtime and, unless the identity is "-" (ad hoc), a secure
# timestamp.
#   cmake -DTAVIK_APP=<X.app> -DTAVIK_MAIN=<its launcher> -DTAVIK_CHECK=<tavik-check>
#         -DTAVIK_IDENTITY=<identity> -DTAVIK_ENTITLEMENTS=<file>
#         [-DTAVIK_HELPER_ENTITLEMENTS=<file>] [-DTAVIK_KEYCHAIN=<file>]
#         -DTAVIK_CODESIGN=<codesign> -DTAVIK_XATTR=<xattr> -P TavikSignBundle.cmake
foreach(var TAVIK_APP TAVIK_MAIN TAVIK_CHECK TAVIK_IDENTITY TAVIK_ENTITLEMENTS TAVIK_CODESIGN
        TAVIK_XATTR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "TavikSignBundle.cmake needs -D${var}=...")
    endif()
endforeach()

function(run)
    list(JOIN ARGN " " line)
    message(STATUS "${line}")
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "signing ${TAVIK_APP} failed (${rc}): ${line}")
    endif()
endfunction()

set(sign ${TAVIK_CODESIGN} --force --sign ${TAVIK_IDENTITY})
if(NOT "${TAVIK_KEYCHAIN}" STREQUAL "")
    list(APPEND sign --keychain ${TAVIK_KEYCHAIN})
endif()
list(APPEND sign --options runtime)
if(NOT TAVIK_IDENTITY STREQUAL "-")
    list(APPEND sign --timestamp)
endif()
set(forHelper ${sign})
if(NOT "${TAVIK_HELPER_ENTITLEMENTS}" STREQUAL "")
    list(APPEND forHelper --entitlements ${TAVIK_HELPER_ENTITLEMENTS})
endif()

run(${TAVIK_XATTR} -cr ${TAVIK_APP})

# Asked before anything is signed, of the launcher named, so that no other file in
# Contents/MacOS is taken for it.
execute_process(COMMAND ${TAVIK_CHECK} --list-code ${TAVIK_MAIN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE list ERROR_VARIABLE why)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "signing ${TAVIK_APP} failed: tavik-check --list-code (${rc}): ${why}")
endif()
# A CMake list splits a value at each ';', and a command made of one would sign the wrong file.
string(FIND "${list}" ";" semicolon)
if(NOT semicolon EQUAL -1)
    message(FATAL_ERROR "signing ${TAVIK_APP} failed: a path of its code holds a ';', which "
                        "this script cannot pass to codesign:\n${list}")
endif()
string(REPLACE "\n" ";" lines "${list}")
foreach(line IN LISTS lines)
    if(line STREQUAL "")
        continue()
    endif()
    string(FIND "${line}" "\t" tab)
    string(SUBSTRING "${line}" 0 ${tab} kind)
    math(EXPR at "${tab} + 1")
    string(SUBSTRING "${line}" ${at} -1 file)
    if(kind STREQUAL "code")
        run(${sign} ${file})
    elseif(kind STREQUAL "executable")
        run(${sign} --entitlements ${TAVIK_ENTITLEMENTS} ${file})
    elseif(kind STREQUAL "helper")
        run(${forHelper} ${file})
    elseif(kind STREQUAL "bundle")
        run(${sign} --preserve-metadata=entitlements ${file})
    else()
        # A kind of a newer tavik-check: signing the piece wrongly would pass unnoticed.
        message(FATAL_ERROR "signing ${TAVIK_APP} failed: tavik-check lists ${file} as "
                            "\"${kind}\", which this script does not know")
    endif()
endforeach()

run(${sign} --entitlements ${TAVIK_ENTITLEMENTS} ${TAVIK_APP})
run(${TAVIK_CODESIGN} --verify --deep --strict --verbose=2 ${TAVIK_APP})
