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
#       [RUNTIME_DIR <dir> | RUNTIME_LIBRARY <file-or-target>]
#       [ICON <file.icns>]                  # copied into Contents/Resources
#       [VERSION <x.y[.z]>]                 # CFBundleShortVersionString and CFBundleVersion
#       [INFO_PLIST_VALUES <key> <value>...]# more Info.plist strings, or replacements
#       [DEPENDS <target-or-file>...]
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
# machine), and fails the build on any warning
# or error; NO_CHECK leaves the check out.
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
set(_TAVIK_INFO_PLIST "Contents/Info.plist")
set(_TAVIK_RUNTIME_LIBRARY "Contents/Home/lib/libzell.dylib")

# The oldest macOS the launcher is built for, from the package's configuration (or the
# launcher's own build), kept for every later call.
if(NOT DEFINED TAVIK_MINIMUM_MACOS)
    message(FATAL_ERROR "TavikBundle.cmake: TAVIK_MINIMUM_MACOS is not set (find_package(Tavik))")
endif()
set_property(GLOBAL PROPERTY _TAVIK_MINIMUM_MACOS "${TAVIK_MINIMUM_MACOS}")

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
    set(options NO_CHECK)
    set(oneValue NAME TARGET OUTPUT_DIRECTORY PACKAGE MAIN_CLASS MAIN_MODULE MAIN_KAB SPLASH
        RUNTIME_DIR RUNTIME_LIBRARY ICON VERSION)
    set(multiValue CLASSPATH MODULEPATH OPTIONS ARGUMENTS APP_CONTENT INFO_PLIST_VALUES DEPENDS)
    cmake_parse_arguments(PARSE_ARGV 0 B "${options}" "${oneValue}" "${multiValue}")
    if(B_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tavik_add_bundle: unknown arguments: ${B_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT B_NAME OR B_NAME MATCHES "[/\\\\]")
        message(FATAL_ERROR "tavik_add_bundle: NAME must be a plain file name")
    endif()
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
    get_property(minimumMacos GLOBAL PROPERTY _TAVIK_MINIMUM_MACOS)
    _tavik_plist_set(LSMinimumSystemVersion "${minimumMacos}")
    if(DEFINED B_ICON)
        get_filename_component(iconName "${B_ICON}" NAME)
        _tavik_plist_set(CFBundleIconFile "${iconName}")
    endif()
    set(i 0)
    while(i LESS plistCount)
        list(GET B_INFO_PLIST_VALUES ${i} key)
        math(EXPR j "${i} + 1")
        list(GET B_INFO_PLIST_VALUES ${j} value)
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
    foreach(item IN LISTS B_APP_CONTENT)
        get_filename_component(item "${item}" ABSOLUTE)
        if(IS_DIRECTORY "${item}")
            get_filename_component(dirName "${item}" NAME)
            list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${item}
                ${app}/${_TAVIK_APP_DIR}/${dirName})
            _tavik_directory_files(files "${item}")
            list(APPEND depends ${files})
        else()
            list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${item}
                ${app}/${_TAVIK_APP_DIR}/)
            list(APPEND depends ${item})
        endif()
    endforeach()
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
    if(NOT B_NO_CHECK)
        if(NOT TARGET ${checkTarget})
            message(FATAL_ERROR "tavik_add_bundle(${B_NAME}): no ${checkTarget} target to check "
                                "the bundle with (or give NO_CHECK)")
        endif()
        # As shipped: no per-user configuration, and not the build machine's library path. Any
        # warning or error fails the build.
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E env --unset=DYLD_LIBRARY_PATH
            $<TARGET_FILE:${checkTarget}> --no-user-config ${app})
        list(APPEND depends ${checkTarget})
    endif()
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E touch ${work}/bundle.stamp)

    add_custom_command(OUTPUT ${work}/bundle.stamp
        ${commands}
        DEPENDS ${depends}
        COMMENT "Assembling and checking ${B_NAME}.app"
        VERBATIM)
    add_custom_target(${B_TARGET} ALL DEPENDS ${work}/bundle.stamp)
    set_property(TARGET ${B_TARGET} PROPERTY TAVIK_BUNDLE_DIR ${app})
endfunction()
