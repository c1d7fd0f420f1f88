# Signs an assembled bundle for tavik_add_bundle(SIGN_IDENTITY ...), inside out, as the
# packagers' reference (section 10, "Signing, inside out") writes the steps:
#   1. xattr -cr: codesign refuses files that carry extended attributes;
#   2. every Mach-O file below Contents but the launcher, one by one, since codesign finds no
#      nested code in Contents/runtime or Contents/app; an executable with the entitlements,
#      since it may start a virtual machine of its own;
#   3. the bundle, with the entitlements, which signs the launcher as its main executable (a
#      separate signature of the launcher would be replaced here);
#   4. codesign --verify --deep --strict.
# Every signature has the hardened runtime and, unless the identity is "-" (ad hoc), a secure
# timestamp. Files inside a nested bundle (.app, .framework, ...) are left to that bundle's own
# signature, and a symbolic link is not code of its own.
#   cmake -DTAVIK_APP=<X.app> -DTAVIK_MAIN=<its launcher> -DTAVIK_IDENTITY=<identity>
#         -DTAVIK_ENTITLEMENTS=<file> [-DTAVIK_KEYCHAIN=<file>] -DTAVIK_CODESIGN=<codesign>
#         -DTAVIK_XATTR=<xattr> -P TavikSignBundle.cmake
foreach(var TAVIK_APP TAVIK_MAIN TAVIK_IDENTITY TAVIK_ENTITLEMENTS TAVIK_CODESIGN TAVIK_XATTR)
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

# The unsigned number of `size` bytes (4 or 8) at `offset` of `file`, big-endian when `big`;
# empty when the file ends before.
function(read_number out file offset size big)
    file(READ "${file}" hex OFFSET ${offset} LIMIT ${size} HEX)
    math(EXPR digits "${size} * 2")
    string(LENGTH "${hex}" length)
    if(NOT length EQUAL digits)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    if(NOT big)
        string(REGEX MATCHALL ".." bytes "${hex}")
        list(REVERSE bytes)
        string(JOIN "" hex ${bytes})
    endif()
    # Beyond 2^32 is beyond any file signed here, and beyond what math() reads as unsigned.
    if(size EQUAL 8)
        if(NOT hex MATCHES "^00000000")
            set(${out} 4294967296 PARENT_SCOPE)
            return()
        endif()
        string(SUBSTRING "${hex}" 8 8 hex)
    endif()
    math(EXPR value "0x${hex}")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

# The kind of Mach-O header at `offset` of `file`: "executable" (file type MH_EXECUTE),
# "code" (any other file type), or empty when there is none.
function(thin_kind out file offset)
    file(READ "${file}" magic OFFSET ${offset} LIMIT 4 HEX)
    if(magic MATCHES "^feedfac[ef]$")
        set(big TRUE)
    elseif(magic MATCHES "^cefaedfe$|^cffaedfe$")
        set(big FALSE)
    else()
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    math(EXPR at "${offset} + 12")
    read_number(type "${file}" ${at} 4 ${big})
    if(type STREQUAL "")
        set(${out} "" PARENT_SCOPE)
    elseif(type EQUAL 2)
        set(${out} executable PARENT_SCOPE)
    else()
        set(${out} code PARENT_SCOPE)
    endif()
endfunction()

# The kind of Mach-O file `file` is, as thin_kind says; a universal file by its first slice.
# The universal magic is also a compiled class's: a file is taken as universal only when it lists
# 1 to 30 slices and every slice lies inside it.
function(macho_kind out file)
    set(${out} "" PARENT_SCOPE)
    file(SIZE "${file}" size)
    if(size LESS 28)
        return()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "cafebabe")
        set(entry 20)
        set(field 4)
    elseif(magic STREQUAL "cafebabf")
        set(entry 32)
        set(field 8)
    else()
        thin_kind(kind "${file}" 0)
        set(${out} "${kind}" PARENT_SCOPE)
        return()
    endif()
    read_number(count "${file}" 4 4 TRUE)
    if(count LESS 1 OR count GREATER 30)
        return()
    endif()
    math(EXPR last "${count} - 1")
    foreach(n RANGE ${last})
        math(EXPR at "8 + ${n} * ${entry} + 8")
        read_number(sliceOffset "${file}" ${at} ${field} TRUE)
        math(EXPR at "${at} + ${field}")
        read_number(sliceSize "${file}" ${at} ${field} TRUE)
        if(sliceOffset STREQUAL "" OR sliceSize STREQUAL "")
            return()
        endif()
        math(EXPR sliceEnd "${sliceOffset} + ${sliceSize}")
        if(sliceEnd GREATER size)
            return()
        endif()
        if(n EQUAL 0)
            set(firstOffset ${sliceOffset})
        endif()
    endforeach()
    thin_kind(kind "${file}" ${firstOffset})
    set(${out} "${kind}" PARENT_SCOPE)
endfunction()

set(sign ${TAVIK_CODESIGN} --force --sign ${TAVIK_IDENTITY})
if(NOT TAVIK_KEYCHAIN STREQUAL "")
    list(APPEND sign --keychain ${TAVIK_KEYCHAIN})
endif()
list(APPEND sign --options runtime)
if(NOT TAVIK_IDENTITY STREQUAL "-")
    list(APPEND sign --timestamp)
endif()
set(withEntitlements ${sign} --entitlements ${TAVIK_ENTITLEMENTS})

run(${TAVIK_XATTR} -cr ${TAVIK_APP})

set(contents ${TAVIK_APP}/Contents)
file(GLOB_RECURSE files LIST_DIRECTORIES false "${contents}/*")
list(SORT files)
foreach(file IN LISTS files)
    file(RELATIVE_PATH inside "${contents}" "${file}")
    if(file STREQUAL TAVIK_MAIN OR IS_SYMLINK "${file}"
       OR inside MATCHES "\\.(app|framework|bundle|plugin|appex|xpc)/")
        continue()
    endif()
    macho_kind(kind "${file}")
    if(kind STREQUAL "executable")
        run(${withEntitlements} ${file})
    elseif(kind STREQUAL "code")
        run(${sign} ${file})
    endif()
endforeach()

run(${withEntitlements} ${TAVIK_APP})
run(${TAVIK_CODESIGN} --verify --deep --strict --verbose=2 ${TAVIK_APP})
