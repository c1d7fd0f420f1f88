# tavik_add_bundle(): assembles a macOS application bundle around the launcher.
#
#   tavik_add_bundle(NAME <name>
#       [TARGET <target>]                   # the target that makes it (default: <name>, each
#                                           # character no target name may hold as _)
#       [OUTPUT_DIRECTORY <dir>]            # where <name>.app is made (default: the binary dir)
#       [PACKAGE <package>]                 # Contents/app/.package; default CFBundleIdentifier
#       [MAIN_CLASS <class> | MAIN_MODULE <module[/class]> | MAIN_KAB <path>]
#       [CLASSPATH <path>...] [MODULEPATH <path>...] [SPLASH <path>]
#       [OPTIONS <option>...]               # [YeltOptions] yelt-options, in order
#       [ARGUMENTS <argument>...]           # [ArgOptions] arguments, in order
#       [APP_CONTENT <file-or-dir>...]      # copied into Contents/app
#       [FRAMEWORKS <file-or-dir>...]       # copied into Contents/Frameworks, links kept
#       [HELPERS <file-or-dir>...]          # copied into Contents/Helpers, links kept
#       [RESOURCES <file-or-dir>...]        # copied into Contents/Resources (no place for code)
#       [RUNTIME_DIR <dir> | RUNTIME_LIBRARY <file-or-target>]
#       [ICON <file.icns>]                  # copied into Contents/Resources
#       [VERSION <x.y[.z]>]                 # CFBundleShortVersionString and CFBundleVersion
#       [INFO_PLIST_VALUES <key> <value>...]# more Info.plist strings, or replacements
#       [MINIMUM_SYSTEM_VERSION <x.y>]      # LSMinimumSystemVersion, if above the floor
#       [DEPENDS <target-or-file>...]
#       [LITERAL_VALUES <value>...]         # OPTIONS/ARGUMENTS values meant as written
#       [SIGN_IDENTITY <identity>           # sign the bundle after the check
#           [ENTITLEMENTS <file>] [HELPER_ENTITLEMENTS <file>] [KEYCHAIN <file>]
#           [NOTARIZE_PROFILE <profile>]]
#       [CHECK_IGNORE <code>...] [CHECK_FAIL_ON error|warning|note|none] [CHECK_SARIF]
#       [NO_CHECK])
#
# Paths in CLASSPATH, MODULEPATH, SPLASH and MAIN_KAB name places inside the bundle. A
# relative one is taken from Contents/app and written with $APPDIR; one that begins with
# $APPDIR, $BINDIR or $ROOTDIR is written as given; an absolute one is written as given (it
# then names a place outside the bundle, which the check reports when it is missing).
#
# RUNTIME_DIR is a runtime image (holding Contents/Home/lib/libzell.dylib) copied whole into
# Contents/runtime; RUNTIME_LIBRARY is only the runtime's launcher library, installed as
# Contents/runtime/Contents/Home/lib/libzell.dylib.
#
# The bundle is made by the target <target> (default <name>), built by default; its property
# TAVIK_BUNDLE_DIR holds the bundle's path. Its last step runs tavik-check
# on the result, as shipped (no per-user configuration, no DYLD_LIBRARY_PATH of the build
# machine), and fails the build on any warning or error; CHECK_IGNORE leaves the findings of
# the codes given out and CHECK_FAIL_ON sets the severity that fails the build, in every check
# of the bundle; CHECK_SARIF writes the last check's SARIF log as <name>.sarif beside the
# bundle, with --base the output directory; NO_CHECK leaves the check out.
#
# LSMinimumSystemVersion is the highest of MINIMUM_SYSTEM_VERSION, the deployment target the
# launcher was built for (the TAVIK_DEPLOYMENT_TARGET property of Tavik::launcher), the
# project's CMAKE_OSX_DEPLOYMENT_TARGET and the product's floor: a bundle never promises a
# system its launcher cannot run on. An INFO_PLIST_VALUES LSMinimumSystemVersion below that
# stops the configure step.
#
# A value of OPTIONS or ARGUMENTS written in capitals (no leading '-') that is within two
# letters of a keyword is taken for a misspelt keyword (ICONS for ICON), which would have made
# it and the values after it options: it stops the configure step, naming the keyword. A value
# listed in LITERAL_VALUES passes as written.
#
# With SIGN_IDENTITY the build signs the bundle after the check, inside out: the extended
# attributes cleared, the bundle's code as `tavik-check --list-code` lists it signed one piece
# at a time (every Mach-O file below Contents but the launcher and Contents/Resources;
# executables with the entitlements, helpers in Contents/Helpers with HELPER_ENTITLEMENTS or
# none, each nested bundle such as a .framework after its contents), then the bundle with the
# entitlements, which signs the launcher as its main executable, then verified
# (TavikSignBundle.cmake holds the steps). All with the hardened runtime and, unless the
# identity is "-" (ad hoc), a secure timestamp. The
# check before signing leaves out unsigned-code and ad-hoc-signature (the signing follows);
# the signed bundle is checked again, with --distribution unless the identity is "-".
# ENTITLEMENTS defaults to the package's least distribution set (TAVIK_DISTRIBUTION_ENTITLEMENTS);
# KEYCHAIN is where codesign (and notarytool) look for the identity (and the profile). With
# NOTARIZE_PROFILE a target <target>-notarize, not part of the default build, zips the bundle as
# <name>-submitted.zip, submits it to the notary service and waits, fails unless the answer's
# status is Accepted (printing the submission id and the command that shows its log), staples
# and validates the ticket, assesses the app with spctl, and only then zips the stapled bundle
# again as <name>.zip beside it; a target <target>-dmg, not part of the default build either,
# makes <name>.dmg of the stapled app and a link to /Applications, signs, notarises, staples,
# validates and assesses it. codesign, xattr, xcrun, ditto, hdiutil and spctl are found with
# find_program when the bundle is configured and kept in the cache variables TAVIK_CODESIGN,
# TAVIK_XATTR, TAVIK_XCRUN, TAVIK_DITTO, TAVIK_HDIUTIL and TAVIK_SPCTL, which may name others;
# a later change of PATH changes none. Native code inside an application archive cannot be
# signed here: sign it before it is archived.
#
# The configuration file is written here, at configure time: UTF-8 as given, plain line
# feeds, no byte-order mark. A value the file cannot hold (one with a line feed or a carriage
# return) stops the configure step with an error naming it, and so does one that CMake would
# join with the values after it (one ending in a backslash, one with a '[' not closed).

include_guard(GLOBAL)

# The bundle layout, as the launcher's start-up finds it (src/macosx/native/applauncher/
# BundleLayout.h, which a test holds these to): places below the bundle root, and the runtime's
# first library candidate below the runtime directory.
set(_TAVIK_BIN_DIR "Contents/MacOS")
set(_TAVIK_APP_DIR "Contents/app")
set(_TAVIK_RUNTIME_DIR "Contents/runtime")
set(_TAVIK_RESOURCES_DIR "Contents/Resources")
set(_TAVIK_FRAMEWORKS_DIR "Contents/Frameworks")
set(_TAVIK_HELPERS_DIR "Contents/Helpers")
set(_TAVIK_INFO_PLIST "Contents/Info.plist")
set(_TAVIK_RUNTIME_LIBRARY "Contents/Home/lib/libzell.dylib")

# The oldest macOS the launcher is built for, from the package's configuration (or the
# launcher's own build), kept for every later call.
if(NOT DEFINED TAVIK_MINIMUM_MACOS)
    message(FATAL_ERROR "TavikBundle.cmake: TAVIK_MINIMUM_MACOS is not set (find_package(Tavik))")
endif()
set_property(GLOBAL PROPERTY _TAVIK_MINIMUM_MACOS "${TAVIK_MINIMUM_MACOS}")

# The build-time signing script lies beside this file; a function's CMAKE_CURRENT_LIST_DIR is
# its caller's.
set_property(GLOBAL PROPERTY TAVIK_MODULE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Fails the configure step when `value` cannot stand on one line of the configuration file.
function(_tavik_check_value what value)
    string(FIND "${value}" "\n" lf)
    string(FIND "${value}" "\r" cr)
    if(NOT lf EQUAL -1 OR NOT cr EQUAL -1)
        message(FATAL_ERROR "tavik_add_bundle: ${what} holds a line break, which a line of the "
                            "configuration file cannot hold: \"${value}\"")
    endif()
endfunction()

# Writes `content` byte for byte (no substitution of any kind), touching the file only when
# the content changed, so that an unchanged bundle is not assembled again.
function(_tavik_write path content)
    file(WRITE "${path}.new" "${content}")
    file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
    file(REMOVE "${path}.new")
endfunction()

# A place inside the bundle as the configuration names it.
function(_tavik_bundle_path out path)
    if(path MATCHES "^\\$(APPDIR|BINDIR|ROOTDIR)" OR IS_ABSOLUTE "${path}")
        set(${out} "${path}" PARENT_SCOPE)
    else()
        set(${out} "$APPDIR/${path}" PARENT_SCOPE)
    endif()
endfunction()

# Text for an XML property list: the five characters XML reserves written as entities.
function(_tavik_xml_escape out text)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    string(REPLACE "'" "&apos;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Whether `text` holds a '[' without a ']' after it: each innermost pair is taken out until none
# is left, and a '[' that stays is not closed.
function(_tavik_unclosed_bracket out text)
    set(before "")
    while(NOT text STREQUAL before)
        set(before "${text}")
        string(REGEX REPLACE "\\[[^][]*\\]" "" text "${text}")
    endwhile()
    string(FIND "${text}" "[" at)
    if(at EQUAL -1)
        set(${out} FALSE PARENT_SCOPE)
    else()
        set(${out} TRUE PARENT_SCOPE)
    endif()
endfunction()

# The files below `dir`, for the assembly to depend on: a file changed there assembles the
# bundle again, and one added or removed makes the build configure again.
function(_tavik_directory_files out dir)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*")
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# Appends to the caller's `commands` and `depends` the copying of each file or directory of
# `items` into `dest` of the bundle (a directory under its own name). With KEEP_LINKS symbolic
# links are copied as links, as a framework's Versions/Current and the links to it must be; else
# a link is copied as what it points to.
function(_tavik_copy_into dest items)
    cmake_parse_arguments(PARSE_ARGV 2 C KEEP_LINKS "" "")
    get_property(moduleDir GLOBAL PROPERTY TAVIK_MODULE_DIR)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${app}/${dest})
    foreach(item IN LISTS items)
        get_filename_component(item "${item}" ABSOLUTE)
        if(IS_DIRECTORY "${item}")
            get_filename_component(dirName "${item}" NAME)
            if(C_KEEP_LINKS)
                list(APPEND commands COMMAND ${CMAKE_COMMAND} -DTAVIK_STEP=copy
                    -DTAVIK_FROM=${item} -DTAVIK_TO=${app}/${dest}
                    -P ${moduleDir}/TavikSteps.cmake)
                list(APPEND depends ${moduleDir}/TavikSteps.cmake)
            else()
                list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${item}
                    ${app}/${dest}/${dirName})
            endif()
            _tavik_directory_files(files "${item}")
            list(APPEND depends ${files})
        else()
            # Also a file that another target makes (DEPENDS), not there yet.
            list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${item} ${app}/${dest}/)
            list(APPEND depends ${item})
        endif()
    endforeach()
    set(commands "${commands}" PARENT_SCOPE)
    set(depends "${depends}" PARENT_SCOPE)
endfunction()

# Sets the Info.plist string `key` to `value`, in place of an earlier one of the same key: the
# keys in order in `keys`, the value of the key at index N in `plistValueN`.
function(_tavik_plist_set key value)
    list(FIND keys "${key}" at)
    if(at EQUAL -1)
        list(LENGTH keys at)
        list(APPEND keys "${key}")
        set(keys "${keys}" PARENT_SCOPE)
    endif()
    set(plistValue${at} "${value}" PARENT_SCOPE)
endfunction()

function(tavik_add_bundle)
    set(options NO_CHECK CHECK_SARIF)
    set(oneValue NAME TARGET OUTPUT_DIRECTORY PACKAGE MAIN_CLASS MAIN_MODULE MAIN_KAB SPLASH
        RUNTIME_DIR RUNTIME_LIBRARY ICON VERSION MINIMUM_SYSTEM_VERSION SIGN_IDENTITY
        ENTITLEMENTS HELPER_ENTITLEMENTS KEYCHAIN NOTARIZE_PROFILE CHECK_FAIL_ON)
    set(multiValue CLASSPATH MODULEPATH OPTIONS ARGUMENTS APP_CONTENT FRAMEWORKS HELPERS RESOURCES
        INFO_PLIST_VALUES DEPENDS LITERAL_VALUES CHECK_IGNORE)
    cmake_parse_arguments(PARSE_ARGV 0 B "${options}" "${oneValue}" "${multiValue}")
    if(B_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tavik_add_bundle: unknown arguments: ${B_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT B_NAME OR B_NAME MATCHES "[/\\\\]")
        message(FATAL_ERROR "tavik_add_bundle: NAME must be a plain file name")
    endif()
    _tavik_refuse_misspelt_keywords(${options} ${oneValue} ${multiValue})
    # CMake's lists take a backslash before the ';' between two values as an escape, so a value
    # that ends in one would be joined with the value after it ("C:\\" -Xmx1g into "C:\;-Xmx1g").
    math(EXPR lastArgument "${ARGC} - 1")
    foreach(n RANGE ${lastArgument})
        set(argument "${ARGV${n}}")
        if(argument MATCHES "\\\\$")
            message(FATAL_ERROR "tavik_add_bundle: the value \"${argument}\" ends with a backslash, "
                                "which CMake would join with the value after it")
        endif()
        # Nor is a ';' inside a '[' not yet closed: all values up to a ']' would become one.
        _tavik_unclosed_bracket(open "${argument}")
        if(open)
            message(FATAL_ERROR "tavik_add_bundle: the value \"${argument}\" holds a '[' without a "
                                "']' after it, which CMake would join with the values after it")
        endif()
    endforeach()
    set(mains 0)
    foreach(m MAIN_CLASS MAIN_MODULE MAIN_KAB)
        if(DEFINED B_${m})
            math(EXPR mains "${mains} + 1")
        endif()
    endforeach()
    if(NOT mains EQUAL 1)
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): give exactly one of MAIN_CLASS, "
                            "MAIN_MODULE and MAIN_KAB")
    endif()
    if(DEFINED B_RUNTIME_DIR AND DEFINED B_RUNTIME_LIBRARY)
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): give RUNTIME_DIR or RUNTIME_LIBRARY, "
                            "not both")
    endif()
    list(LENGTH B_INFO_PLIST_VALUES plistCount)
    math(EXPR plistOdd "${plistCount} % 2")
    if(plistOdd)
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): INFO_PLIST_VALUES takes key-value pairs")
    endif()
    # Imported from the installed package, or aliases of the targets of the launcher's own build.
    if(NOT TARGET Tavik::launcher)
        message(FATAL_ERROR "tavik_add_bundle: no Tavik::launcher target (find_package(Tavik))")
    endif()
    set(launcherTarget Tavik::launcher)
    set(checkTarget Tavik::tavik-check)

    if(NOT B_TARGET)
        # A target name holds only letters, digits and _.+-, a bundle name often more.
        string(REGEX REPLACE "[^A-Za-z0-9_.+-]" "_" B_TARGET "${B_NAME}")
    endif()
    if(NOT B_OUTPUT_DIRECTORY)
        set(B_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    set(app ${B_OUTPUT_DIRECTORY}/${B_NAME}.app)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${B_TARGET}.tavik)

    # The configuration file.
    set(cfg "[Application]\n")
    if(DEFINED B_MAIN_CLASS)
        _tavik_check_value(MAIN_CLASS "${B_MAIN_CLASS}")
        string(APPEND cfg "app.mainclass=${B_MAIN_CLASS}\n")
    elseif(DEFINED B_MAIN_MODULE)
        _tavik_check_value(MAIN_MODULE "${B_MAIN_MODULE}")
        string(APPEND cfg "app.mainmodule=${B_MAIN_MODULE}\n")
    else()
        _tavik_check_value(MAIN_KAB "${B_MAIN_KAB}")
        _tavik_bundle_path(kab "${B_MAIN_KAB}")
        string(APPEND cfg "app.mainkab=${kab}\n")
    endif()
    foreach(kind CLASSPATH MODULEPATH)
        string(TOLOWER "${kind}" property)
        foreach(entry IN LISTS B_${kind})
            _tavik_check_value(${kind} "${entry}")
            _tavik_bundle_path(p "${entry}")
            string(APPEND cfg "app.${property}=${p}\n")
        endforeach()
    endforeach()
    if(DEFINED B_SPLASH)
        _tavik_check_value(SPLASH "${B_SPLASH}")
        _tavik_bundle_path(splash "${B_SPLASH}")
        string(APPEND cfg "app.splash=${splash}\n")
    endif()
    # Counted, not tested with if(): a lone value such as "off" or "0" reads as false there.
    list(LENGTH B_OPTIONS count)
    if(count GREATER 0)
        string(APPEND cfg "\n[YeltOptions]\n")
        foreach(option IN LISTS B_OPTIONS)
            _tavik_check_value(OPTIONS "${option}")
            string(APPEND cfg "yelt-options=${option}\n")
        endforeach()
    endif()
    # Counted, not tested with if(): a lone value such as "off" or "0" reads as false there.
    list(LENGTH B_ARGUMENTS count)
    if(count GREATER 0)
        string(APPEND cfg "\n[ArgOptions]\n")
        foreach(argument IN LISTS B_ARGUMENTS)
            _tavik_check_value(ARGUMENTS "${argument}")
            string(APPEND cfg "arguments=${argument}\n")
        endforeach()
    endif()
    _tavik_write(${work}/${B_NAME}.cfg "${cfg}")

    if(DEFINED B_PACKAGE)
        _tavik_check_value(PACKAGE "${B_PACKAGE}")
        _tavik_write(${work}/.package "${B_PACKAGE}\n")
    endif()

    # Info.plist: the essentials, then the caller's values in place of or beside them.
    if(DEFINED B_PACKAGE)
        set(identifier "${B_PACKAGE}")
    else()
        set(identifier "${B_NAME}")
    endif()
    if(NOT DEFINED B_VERSION)
        set(B_VERSION "1.0")
    endif()
    # Each value is kept in a variable of its own: a CMake list would split one holding a ';'.
    set(keys)
    _tavik_plist_set(CFBundleExecutable "${B_NAME}")
    _tavik_plist_set(CFBundleIdentifier "${identifier}")
    _tavik_plist_set(CFBundleName "${B_NAME}")
    _tavik_plist_set(CFBundlePackageType APPL)
    _tavik_plist_set(CFBundleShortVersionString "${B_VERSION}")
    _tavik_plist_set(CFBundleVersion "${B_VERSION}")
    _tavik_minimum_system_version(minimumSystem minimumSource)
    _tavik_plist_set(LSMinimumSystemVersion "${minimumSystem}")
    if(DEFINED B_ICON)
        get_filename_component(iconName "${B_ICON}" NAME)
        _tavik_plist_set(CFBundleIconFile "${iconName}")
    endif()
    set(i 0)
    while(i LESS plistCount)
        list(GET B_INFO_PLIST_VALUES ${i} key)
        math(EXPR j "${i} + 1")
        list(GET B_INFO_PLIST_VALUES ${j} value)
        if(key STREQUAL "LSMinimumSystemVersion")
            _tavik_check_minimum_system_value("${value}" "${minimumSystem}" "${minimumSource}")
        endif()
        _tavik_plist_set("${key}" "${value}")
        math(EXPR i "${i} + 2")
    endwhile()
    set(plist "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")
    string(APPEND plist "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n")
    string(APPEND plist "<plist version=\"1.0\">\n<dict>\n")
    set(i 0)
    foreach(key IN LISTS keys)
        _tavik_xml_escape(k "${key}")
        _tavik_xml_escape(v "${plistValue${i}}")
        string(APPEND plist "    <key>${k}</key>\n    <string>${v}</string>\n")
        math(EXPR i "${i} + 1")
    endforeach()
    string(APPEND plist "    <key>NSHighResolutionCapable</key>\n    <true/>\n")
    string(APPEND plist "</dict>\n</plist>\n")
    _tavik_write(${work}/Info.plist "${plist}")

    # The assembly, from scratch on every build so that nothing stale stays in the bundle.
    set(commands
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${app}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${app}/${_TAVIK_BIN_DIR}
            ${app}/${_TAVIK_APP_DIR}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${launcherTarget}>
            ${app}/${_TAVIK_BIN_DIR}/${B_NAME}
        COMMAND ${CMAKE_COMMAND} -E copy ${work}/Info.plist ${app}/${_TAVIK_INFO_PLIST}
        COMMAND ${CMAKE_COMMAND} -E copy ${work}/${B_NAME}.cfg
            ${app}/${_TAVIK_APP_DIR}/${B_NAME}.cfg)
    set(depends ${launcherTarget} ${work}/Info.plist ${work}/${B_NAME}.cfg ${B_DEPENDS})
    if(DEFINED B_PACKAGE)
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${work}/.package
            ${app}/${_TAVIK_APP_DIR}/.package)
        list(APPEND depends ${work}/.package)
    endif()
    _tavik_copy_into(${_TAVIK_APP_DIR} "${B_APP_CONTENT}")
    if(DEFINED B_FRAMEWORKS)
        _tavik_copy_into(${_TAVIK_FRAMEWORKS_DIR} "${B_FRAMEWORKS}" KEEP_LINKS)
    endif()
    if(DEFINED B_HELPERS)
        _tavik_copy_into(${_TAVIK_HELPERS_DIR} "${B_HELPERS}" KEEP_LINKS)
    endif()
    if(DEFINED B_RESOURCES)
        _tavik_copy_into(${_TAVIK_RESOURCES_DIR} "${B_RESOURCES}")
    endif()
    if(DEFINED B_ICON)
        get_filename_component(icon "${B_ICON}" ABSOLUTE)
        list(APPEND commands
            COMMAND ${CMAKE_COMMAND} -E make_directory ${app}/${_TAVIK_RESOURCES_DIR}
            COMMAND ${CMAKE_COMMAND} -E copy ${icon} ${app}/${_TAVIK_RESOURCES_DIR}/)
        list(APPEND depends ${icon})
    endif()
    if(DEFINED B_RUNTIME_DIR)
        get_filename_component(runtimeDir "${B_RUNTIME_DIR}" ABSOLUTE)
        list(APPEND commands
            COMMAND ${CMAKE_COMMAND} -E copy_directory ${runtimeDir} ${app}/${_TAVIK_RUNTIME_DIR})
        _tavik_directory_files(files "${runtimeDir}")
        list(APPEND depends ${files})
    elseif(DEFINED B_RUNTIME_LIBRARY)
        if(TARGET ${B_RUNTIME_LIBRARY})
            set(library $<TARGET_FILE:${B_RUNTIME_LIBRARY}>)
            list(APPEND depends ${B_RUNTIME_LIBRARY})
        else()
            get_filename_component(library "${B_RUNTIME_LIBRARY}" ABSOLUTE)
            list(APPEND depends ${library})
        endif()
        set(libPath ${app}/${_TAVIK_RUNTIME_DIR}/${_TAVIK_RUNTIME_LIBRARY})
        get_filename_component(libDir ${libPath} DIRECTORY)
        list(APPEND commands
            COMMAND ${CMAKE_COMMAND} -E make_directory ${libDir}
            COMMAND ${CMAKE_COMMAND} -E copy ${library} ${libPath})
    endif()
    if((DEFINED B_SIGN_IDENTITY OR NOT B_NO_CHECK) AND NOT TARGET ${checkTarget})
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): no ${checkTarget} target to check "
                            "the bundle with (or give NO_CHECK)")
    endif()
    if(NOT B_NO_CHECK)
        # As shipped: no per-user configuration, and not the build machine's library path. Any
        # finding at or above CHECK_FAIL_ON (a warning) fails the build.
        set(checkOptions --no-user-config)
        foreach(code IN LISTS B_CHECK_IGNORE)
            list(APPEND checkOptions --ignore ${code})
        endforeach()
        if(DEFINED B_CHECK_FAIL_ON)
            if(NOT B_CHECK_FAIL_ON MATCHES "^(error|warning|note|none)$")
                message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): CHECK_FAIL_ON is "
                    "\"${B_CHECK_FAIL_ON}\"; give error, warning, note or none")
            endif()
            list(APPEND checkOptions --fail-on ${B_CHECK_FAIL_ON})
        endif()
        set(check COMMAND ${CMAKE_COMMAND} -E env --unset=DYLD_LIBRARY_PATH
            $<TARGET_FILE:${checkTarget}>)
        list(APPEND depends ${checkTarget})
    elseif(DEFINED B_CHECK_IGNORE OR DEFINED B_CHECK_FAIL_ON OR B_CHECK_SARIF)
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): CHECK_IGNORE, CHECK_FAIL_ON and "
                            "CHECK_SARIF are options of the check, which NO_CHECK leaves out")
    endif()
    # The last check: before signing when the bundle is not signed, else the signed bundle's;
    # with an identity, as the notary service will see it.
    set(lastCheck ${checkOptions})
    if(DEFINED B_SIGN_IDENTITY AND NOT B_SIGN_IDENTITY STREQUAL "-")
        list(APPEND lastCheck --distribution)
    endif()
    if(NOT B_NO_CHECK AND DEFINED B_SIGN_IDENTITY)
        # The signing step signs every piece: code not signed yet is no fault here.
        list(APPEND commands ${check} ${checkOptions} --ignore unsigned-code
            --ignore ad-hoc-signature ${app})
    endif()
    if(DEFINED B_SIGN_IDENTITY)
        _tavik_signing_steps()
    elseif(DEFINED B_ENTITLEMENTS OR DEFINED B_HELPER_ENTITLEMENTS OR DEFINED B_KEYCHAIN
           OR DEFINED B_NOTARIZE_PROFILE)
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): ENTITLEMENTS, HELPER_ENTITLEMENTS, "
                            "KEYCHAIN and NOTARIZE_PROFILE need SIGN_IDENTITY")
    endif()
    if(NOT B_NO_CHECK)
        if(B_CHECK_SARIF)
            # Written before the check that may fail the build, so that the log of a failed
            # build is there to upload.
            set(sarif ${B_OUTPUT_DIRECTORY}/${B_NAME}.sarif)
            get_property(moduleDir GLOBAL PROPERTY TAVIK_MODULE_DIR)
            # A custom command splits an argument at each ';': the options are joined with '|'.
            list(JOIN lastCheck "|" joined)
            list(APPEND commands COMMAND ${CMAKE_COMMAND} -E env --unset=DYLD_LIBRARY_PATH
                ${CMAKE_COMMAND} -DTAVIK_STEP=sarif -DTAVIK_CHECK=$<TARGET_FILE:${checkTarget}>
                -DTAVIK_CHECK_OPTIONS=${joined} -DTAVIK_BASE=${B_OUTPUT_DIRECTORY}
                -DTAVIK_APP=${app} -DTAVIK_SARIF=${sarif} -P ${moduleDir}/TavikSteps.cmake)
            list(APPEND depends ${moduleDir}/TavikSteps.cmake)
        endif()
        list(APPEND commands ${check} ${lastCheck} ${app})
    endif()
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E touch ${work}/bundle.stamp)

    if(DEFINED B_SIGN_IDENTITY)
        set(comment "Assembling, checking and signing ${B_NAME}.app")
    else()
        set(comment "Assembling and checking ${B_NAME}.app")
    endif()
    add_custom_command(OUTPUT ${work}/bundle.stamp
        ${commands}
        DEPENDS ${depends}
        COMMENT "${comment}"
        VERBATIM)
    add_custom_target(${B_TARGET} ALL DEPENDS ${work}/bundle.stamp)
    set_property(TARGET ${B_TARGET} PROPERTY TAVIK_BUNDLE_DIR ${app})
    if(B_CHECK_SARIF)
        set_property(TARGET ${B_TARGET} PROPERTY TAVIK_SARIF_FILE ${sarif})
    endif()
    if(DEFINED B_NOTARIZE_PROFILE)
        _tavik_notarize_target()
    endif()
endfunction()

# ---- Misspelt keywords ----------------------------------------------------------------------

# The edit distance of `a` and `b`: letters added, removed or replaced, and two neighbours
# swapped, each counting one (the nearness tavik-check uses for names).
function(_tavik_edit_distance out a b)
    string(LENGTH "${a}" la)
    string(LENGTH "${b}" lb)
    set(before "")
    set(previous "")
    foreach(j RANGE ${lb})
        list(APPEND previous ${j})
    endforeach()
    foreach(i RANGE 1 ${la})
        math(EXPR ia "${i} - 1")
        string(SUBSTRING "${a}" ${ia} 1 ai)
        set(current ${i})
        foreach(j RANGE 1 ${lb})
            math(EXPR jb "${j} - 1")
            string(SUBSTRING "${b}" ${jb} 1 bj)
            list(GET previous ${j} up)
            list(GET previous ${jb} diagonal)
            list(GET current ${jb} left)
            math(EXPR best "${up} + 1")
            math(EXPR candidate "${left} + 1")
            if(candidate LESS best)
                set(best ${candidate})
            endif()
            if(ai STREQUAL bj)
                set(candidate ${diagonal})
            else()
                math(EXPR candidate "${diagonal} + 1")
            endif()
            if(candidate LESS best)
                set(best ${candidate})
            endif()
            if(i GREATER 1 AND j GREATER 1)
                math(EXPR ia2 "${i} - 2")
                math(EXPR jb2 "${j} - 2")
                string(SUBSTRING "${a}" ${ia2} 1 aBefore)
                string(SUBSTRING "${b}" ${jb2} 1 bBefore)
                if(ai STREQUAL bBefore AND aBefore STREQUAL bj)
                    list(GET before ${jb2} swapped)
                    math(EXPR candidate "${swapped} + 1")
                    if(candidate LESS best)
                        set(best ${candidate})
                    endif()
                endif()
            endif()
            list(APPEND current ${best})
        endforeach()
        set(before "${previous}")
        set(previous "${current}")
    endforeach()
    list(GET previous ${lb} distance)
    set(${out} ${distance} PARENT_SCOPE)
endfunction()

# Stops the configure step at a value of OPTIONS or ARGUMENTS that reads as a misspelt keyword
# (one of `ARGN`): written in capitals, digits and '_' only, and within two letters of a keyword.
# cmake_parse_arguments gives such a keyword and the values after it to the keyword before, so
# that `ICONS Atlas.icns` would become two options. LITERAL_VALUES lets a value through.
function(_tavik_refuse_misspelt_keywords)
    foreach(kind OPTIONS ARGUMENTS)
        foreach(value IN LISTS B_${kind})
            if(NOT value MATCHES "^[A-Z][A-Z0-9_]*$" OR value IN_LIST B_LITERAL_VALUES)
                continue()
            endif()
            string(LENGTH "${value}" length)
            set(nearest "")
            set(nearestDistance 3)
            foreach(keyword IN LISTS ARGN)
                string(LENGTH "${keyword}" keywordLength)
                math(EXPR difference "${length} - ${keywordLength}")
                if(difference GREATER 2 OR difference LESS -2)
                    continue()
                endif()
                _tavik_edit_distance(distance "${value}" "${keyword}")
                if(distance GREATER 2)
                    continue()
                elseif(distance LESS nearestDistance)
                    set(nearest ${keyword})
                    set(nearestDistance ${distance})
                elseif(distance EQUAL nearestDistance)
                    list(APPEND nearest ${keyword})
                endif()
            endforeach()
            if(nearest)
                list(JOIN nearest " or " nearest)
                message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): the ${kind} value \"${value}\" "
                    "looks like the keyword ${nearest} misspelt, which would make it and the "
                    "values after it ${kind} values. Correct the keyword, or list the value in "
                    "LITERAL_VALUES if it is meant as written.")
            endif()
        endforeach()
    endforeach()
endfunction()

# ---- LSMinimumSystemVersion -----------------------------------------------------------------

function(_tavik_check_version what value)
    if(NOT value MATCHES "^[0-9]+(\\.[0-9]+)*$")
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): ${what} \"${value}\" is no version "
                            "(such as 12.0)")
    endif()
endfunction()

# Within _tavik_minimum_system_version: `version`, when given, in place of `minimum` if higher.
macro(_tavik_raise_minimum version what)
    if(NOT "${version}" STREQUAL "")
        _tavik_check_version("${what}" "${version}")
        if("${version}" VERSION_GREATER minimum)
            set(minimum "${version}")
            set(from "${what}")
        endif()
    endif()
endmacro()

# The bundle's LSMinimumSystemVersion into `out`, and what set it into `source`: the highest of
# the product's floor, the launcher's deployment target, the project's deployment target and
# MINIMUM_SYSTEM_VERSION.
function(_tavik_minimum_system_version out source)
    get_property(minimum GLOBAL PROPERTY _TAVIK_MINIMUM_MACOS)
    set(from "the product's floor")
    get_target_property(launcherTarget Tavik::launcher TAVIK_DEPLOYMENT_TARGET)
    if(launcherTarget)
        _tavik_raise_minimum("${launcherTarget}"
            "the deployment target of the launcher (Tavik::launcher)")
    endif()
    _tavik_raise_minimum("${CMAKE_OSX_DEPLOYMENT_TARGET}"
        "the project's CMAKE_OSX_DEPLOYMENT_TARGET")
    _tavik_raise_minimum("${B_MINIMUM_SYSTEM_VERSION}" "MINIMUM_SYSTEM_VERSION")
    set(${out} "${minimum}" PARENT_SCOPE)
    set(${source} "${from}" PARENT_SCOPE)
endfunction()

# Stops the configure step when INFO_PLIST_VALUES gives an LSMinimumSystemVersion below the
# bundle's minimum: Finder would start the app on a system where its launcher cannot run.
function(_tavik_check_minimum_system_value value minimum source)
    _tavik_check_version("INFO_PLIST_VALUES LSMinimumSystemVersion" "${value}")
    if(value VERSION_LESS minimum)
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): INFO_PLIST_VALUES sets "
            "LSMinimumSystemVersion to ${value}, below ${minimum}, ${source}; give ${minimum} "
            "or later, or leave the key out")
    endif()
endfunction()

# ---- Signing and notarising -----------------------------------------------------------------

# The program `name` into the cache variable `var` (found on the PATH, or as the variable says),
# or a stop of the configure step saying what needs it.
function(_tavik_find_tool var name why)
    find_program(${var} ${name} DOC "${name} for tavik_add_bundle's ${why}")
    if(NOT ${var})
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): ${why} needs ${name}, which was not "
                            "found; set ${var} to its path")
    endif()
    if(NOT EXISTS "${${var}}" OR IS_DIRECTORY "${${var}}")
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): ${var} is \"${${var}}\", which is no "
                            "program")
    endif()
endfunction()

# Appends to the caller's `commands` and `depends` the signing of the assembled bundle, after
# its check (TavikSignBundle.cmake runs the steps, since which files are Mach-O code is known
# only once the bundle is made: it asks tavik-check).
function(_tavik_signing_steps)
    if(B_SIGN_IDENTITY STREQUAL "")
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): SIGN_IDENTITY is empty; give the "
                            "identity, or \"-\" to sign ad hoc")
    endif()
    _tavik_find_tool(TAVIK_CODESIGN codesign SIGN_IDENTITY)
    _tavik_find_tool(TAVIK_XATTR xattr SIGN_IDENTITY)
    if(DEFINED B_ENTITLEMENTS)
        get_filename_component(entitlements "${B_ENTITLEMENTS}" ABSOLUTE)
    elseif(DEFINED TAVIK_DISTRIBUTION_ENTITLEMENTS)
        set(entitlements "${TAVIK_DISTRIBUTION_ENTITLEMENTS}")
    else()
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): no ENTITLEMENTS and no "
                            "TAVIK_DISTRIBUTION_ENTITLEMENTS (find_package(Tavik))")
    endif()
    # Helpers get none unless given: the virtual machine's code generation is the app's need.
    set(helperEntitlements "")
    if(DEFINED B_HELPER_ENTITLEMENTS)
        get_filename_component(helperEntitlements "${B_HELPER_ENTITLEMENTS}" ABSOLUTE)
    endif()
    foreach(file IN ITEMS "${entitlements}" "${helperEntitlements}")
        if(NOT file STREQUAL "" AND NOT EXISTS "${file}")
            message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): no entitlements file ${file}")
        endif()
        list(APPEND depends ${file})
    endforeach()
    set(keychain "")
    if(DEFINED B_KEYCHAIN)
        get_filename_component(keychain "${B_KEYCHAIN}" ABSOLUTE)
    endif()
    get_property(moduleDir GLOBAL PROPERTY TAVIK_MODULE_DIR)
    list(APPEND commands COMMAND ${CMAKE_COMMAND}
        -DTAVIK_APP=${app}
        -DTAVIK_MAIN=${app}/${_TAVIK_BIN_DIR}/${B_NAME}
        -DTAVIK_CHECK=$<TARGET_FILE:${checkTarget}>
        -DTAVIK_IDENTITY=${B_SIGN_IDENTITY}
        -DTAVIK_ENTITLEMENTS=${entitlements}
        -DTAVIK_HELPER_ENTITLEMENTS=${helperEntitlements}
        -DTAVIK_KEYCHAIN=${keychain}
        -DTAVIK_CODESIGN=${TAVIK_CODESIGN}
        -DTAVIK_XATTR=${TAVIK_XATTR}
        -P ${moduleDir}/TavikSignBundle.cmake)
    list(APPEND depends ${checkTarget} ${moduleDir}/TavikSignBundle.cmake)
    set(commands "${commands}" PARENT_SCOPE)
    set(depends "${depends}" PARENT_SCOPE)
endfunction()

# The step that submits `file` to the notary service with the bundle's credentials, waits for
# the answer and fails unless it is "Accepted" (TavikSteps.cmake reads the answer, not only the
# exit status), printing the submission's id and the command that shows its log. With
# REMOVE_REFUSED a refused `file` is removed, so that no file the service refused is left
# under the name of the one to ship.
function(_tavik_notarize_step out file)
    cmake_parse_arguments(PARSE_ARGV 2 N REMOVE_REFUSED "" "")
    get_property(moduleDir GLOBAL PROPERTY TAVIK_MODULE_DIR)
    set(keychain "")
    if(DEFINED B_KEYCHAIN)
        get_filename_component(keychain "${B_KEYCHAIN}" ABSOLUTE)
    endif()
    set(${out} COMMAND ${CMAKE_COMMAND} -DTAVIK_STEP=notarize -DTAVIK_XCRUN=${TAVIK_XCRUN}
        -DTAVIK_FILE=${file} -DTAVIK_PROFILE=${B_NOTARIZE_PROFILE} -DTAVIK_KEYCHAIN=${keychain}
        -DTAVIK_REMOVE_REFUSED=${N_REMOVE_REFUSED} -P ${moduleDir}/TavikSteps.cmake
        PARENT_SCOPE)
endfunction()

# The target <target>-notarize: the signed bundle zipped as <name>-submitted.zip, submitted to
# the notary service (and waited for), the ticket stapled to the bundle and validated, the
# stapled bundle assessed as Gatekeeper would, and only then zipped again (a zip cannot be
# stapled) as <name>.zip beside it: a failed step leaves no <name>.zip. With it the target
# <target>-dmg. Never part of the default build: a submission takes minutes and Apple's
# servers.
function(_tavik_notarize_target)
    if(B_SIGN_IDENTITY STREQUAL "-")
        message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): an ad hoc signature (SIGN_IDENTITY -) "
                            "cannot be notarised; give a Developer ID Application identity")
    endif()
    _tavik_find_tool(TAVIK_XCRUN xcrun NOTARIZE_PROFILE)
    _tavik_find_tool(TAVIK_DITTO ditto NOTARIZE_PROFILE)
    _tavik_find_tool(TAVIK_SPCTL spctl NOTARIZE_PROFILE)
    _tavik_find_tool(TAVIK_HDIUTIL hdiutil NOTARIZE_PROFILE)
    get_property(moduleDir GLOBAL PROPERTY TAVIK_MODULE_DIR)
    set(zip ${B_OUTPUT_DIRECTORY}/${B_NAME}.zip)
    set(submitted ${B_OUTPUT_DIRECTORY}/${B_NAME}-submitted.zip)
    _tavik_notarize_step(submitZip ${submitted})
    add_custom_target(${B_TARGET}-notarize
        COMMAND ${CMAKE_COMMAND} -E rm -f ${zip} ${submitted}
        COMMAND ${TAVIK_DITTO} -c -k --keepParent ${app} ${submitted}
        ${submitZip}
        COMMAND ${TAVIK_XCRUN} stapler staple ${app}
        COMMAND ${TAVIK_XCRUN} stapler validate ${app}
        COMMAND ${TAVIK_SPCTL} --assess --type exec -vv ${app}
        COMMAND ${TAVIK_DITTO} -c -k --keepParent ${app} ${zip}
        DEPENDS ${moduleDir}/TavikSteps.cmake
        COMMENT "Notarising ${B_NAME}.app and stapling its ticket"
        VERBATIM)
    add_dependencies(${B_TARGET}-notarize ${B_TARGET})
    set_property(TARGET ${B_TARGET}-notarize PROPERTY TAVIK_NOTARIZED_ZIP ${zip})

    # The disk image: the stapled app and a link to /Applications to drag it to, signed (an
    # image has no hardened runtime), notarised and stapled itself. A refused image is removed.
    set(dmg ${B_OUTPUT_DIRECTORY}/${B_NAME}.dmg)
    set(staging ${work}/dmg)
    set(sign ${TAVIK_CODESIGN} --force --sign ${B_SIGN_IDENTITY})
    if(DEFINED B_KEYCHAIN)
        get_filename_component(keychain "${B_KEYCHAIN}" ABSOLUTE)
        list(APPEND sign --keychain ${keychain})
    endif()
    _tavik_notarize_step(submitDmg ${dmg} REMOVE_REFUSED)
    add_custom_target(${B_TARGET}-dmg
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${staging} ${dmg}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${staging}
        COMMAND ${TAVIK_DITTO} ${app} ${staging}/${B_NAME}.app
        COMMAND ${CMAKE_COMMAND} -E create_symlink /Applications ${staging}/Applications
        COMMAND ${TAVIK_HDIUTIL} create -volname ${B_NAME} -srcfolder ${staging} -ov -format UDZO
            ${dmg}
        COMMAND ${sign} --timestamp ${dmg}
        ${submitDmg}
        COMMAND ${TAVIK_XCRUN} stapler staple ${dmg}
        COMMAND ${TAVIK_XCRUN} stapler validate ${dmg}
        COMMAND ${TAVIK_SPCTL} --assess --type open --context context:primary-signature -v ${dmg}
        DEPENDS ${moduleDir}/TavikSteps.cmake
        COMMENT "Making, signing and notarising ${B_NAME}.dmg"
        VERBATIM)
    add_dependencies(${B_TARGET}-dmg ${B_TARGET}-notarize)
    set_property(TARGET ${B_TARGET}-dmg PROPERTY TAVIK_DISK_IMAGE ${dmg})
endfunction()
