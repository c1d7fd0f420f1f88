# A packager's project built against an installed prefix: `cmake --install` of this build,
# then the project in packager/ configured with find_package(Tavik) and built, which assembles
# Hello.app with tavik_add_bundle() and checks it. The bundle's files are compared whole and the
# launcher in it is started; what the function refuses at configure time and the
# LSMinimumSystemVersion it writes are tried in small projects of their own; and bundles are
# signed and notarised through recording stand-ins of Apple's tools, whose calls are compared
# with the steps the packagers' reference gives.
#   cmake -DBUILD_DIR=<this build> -DWORK_DIR=<scratch> -DGENERATOR=<gen> -DC_COMPILER=<cc>
#         -P package_test.cmake
foreach(var BUILD_DIR WORK_DIR GENERATOR C_COMPILER)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "package_test.cmake needs -D${var}=...")
    endif()
endforeach()
set(project ${CMAKE_CURRENT_LIST_DIR}/packager)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(rc "${rc}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_equal what expected actual)
    if(NOT expected STREQUAL actual)
        message(FATAL_ERROR "${what}:\n--- expected\n${expected}\n--- actual\n${actual}")
    endif()
endfunction()

function(expect_contains what text part)
    string(FIND "${text}" "${part}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${what} lacks \"${part}\":\n${text}")
    endif()
endfunction()

# Configures the packager's project at `source` into `dir` against the installed prefix.
function(configure_project source dir)
    run(${CMAKE_COMMAND} -S ${source} -B ${dir} -G ${GENERATOR}
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} ${ARGN})
    set(rc "${rc}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

function(configure_packager dir)
    configure_project(${project} ${dir} ${ARGN})
    set(rc "${rc}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

# Configures and builds the packager's project into `dir`; both must succeed.
function(build_packager dir)
    configure_packager(${dir} ${ARGN})
    expect_equal("configure ${dir}: ${err}" 0 "${rc}")
    run(${CMAKE_COMMAND} --build ${dir})
    expect_equal("build ${dir}: ${out}${err}" 0 "${rc}")
    set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
expect_equal("cmake --install: ${err}" 0 "${rc}")

# The bundle, made and checked by the build.
build_packager(${WORK_DIR}/good)

set(app ${WORK_DIR}/good/Hello.app)
file(READ ${app}/Contents/app/Hello.cfg cfg)
expect_equal("Hello.cfg" "[Application]
app.mainclass=com.example.Hello
app.classpath=$APPDIR/hello.kab
app.classpath=$APPDIR/lib/util.kab

[YeltOptions]
yelt-options=-Xmx64m
yelt-options=-Dhello.home=$ROOTDIR

[ArgOptions]
arguments=--greeting=Hello
" "${cfg}")
file(READ ${app}/Contents/app/.package package)
expect_equal(".package" "com.example.hello\n" "${package}")
file(READ ${app}/Contents/Info.plist plist)
foreach(entry
        "<key>CFBundleExecutable</key>\n    <string>Hello</string>"
        "<key>CFBundleIdentifier</key>\n    <string>com.example.hello</string>"
        "<key>CFBundleName</key>\n    <string>Hello &amp; Co</string>"
        "<key>CFBundleShortVersionString</key>\n    <string>2.1</string>"
        "<key>CFBundleIconFile</key>\n    <string>Hello.icns</string>"
        "<key>LSMinimumSystemVersion</key>\n    <string>11.0</string>")
    expect_contains("Info.plist" "${plist}" "${entry}")
endforeach()
foreach(file Contents/Resources/Hello.icns Contents/app/hello.kab Contents/app/lib/util.kab
        Contents/runtime/Contents/Home/lib/libzell.dylib)
    if(NOT EXISTS ${app}/${file})
        message(FATAL_ERROR "the bundle lacks ${file}")
    endif()
endforeach()
file(SHA256 ${prefix}/libexec/tavik/launcher installed)
file(SHA256 ${app}/Contents/MacOS/Hello copied)
expect_equal("the bundle's launcher is the installed one" "${installed}" "${copied}")

# The launcher in it starts the packager's runtime with the configured command line.
run(${CMAKE_COMMAND} -E env --unset=TAVIK_DEBUG HOME=${WORK_DIR} ${app}/Contents/MacOS/Hello)
expect_equal("the bundle's launcher: ${err}" 0 "${rc}")
expect_equal("the runtime's arguments" "arg[0]=${app}/Contents/MacOS/Hello
arg[1]=-classpath
arg[2]=${app}/Contents/app/hello.kab:${app}/Contents/app/lib/util.kab
arg[3]=-Xmx64m
arg[4]=-Dhello.home=${app}
arg[5]=-Dtavik.app-path=${app}/Contents/MacOS/Hello
arg[6]=com.example.Hello
arg[7]=--greeting=Hello
" "${out}")

# The reference's example of native code in Contents/Frameworks, as the packager's project has
# it: the application is told the folder in a property, which the stand-in runtime receives.
file(READ ${project}/CMakeLists.txt projectText)
string(REGEX MATCH "# --- native example\n(.*)# --- end of the native example" _ "${projectText}")
set(example "${CMAKE_MATCH_1}")
file(READ ${prefix}/share/doc/tavik/packaging.md reference)
expect_contains("the reference's example of native code" "${reference}" "```cmake\n${example}```")
set(native ${WORK_DIR}/good/Native.app)
run(${CMAKE_COMMAND} -E env --unset=TAVIK_DEBUG HOME=${WORK_DIR} ${native}/Contents/MacOS/Native)
expect_equal("Native.app's launcher: ${err}" 0 "${rc}")
expect_contains("the example runtime's report" "${out}"
    "= -Dhello.native.dir=${native}/Contents/Frameworks\n")
if(NOT EXISTS ${native}/Contents/Frameworks/libnative.dylib)
    message(FATAL_ERROR "Native.app lacks Contents/Frameworks/libnative.dylib")
endif()

# The build machine's library path plays no part in the check of the bundle as shipped: an
# empty entry there fails no build.
configure_packager(${WORK_DIR}/environment)
expect_equal("configure: ${err}" 0 "${rc}")
run(${CMAKE_COMMAND} -E env DYLD_LIBRARY_PATH=:/nowhere ${CMAKE_COMMAND} --build ${WORK_DIR}/environment)
expect_equal("build with an empty library path entry: ${out}${err}" 0 "${rc}")

# A class path entry the bundle lacks fails the build through the check's warning.
configure_packager(${WORK_DIR}/missing-file -DPACKAGER_MISSING_FILE=ON)
expect_equal("configure with a missing file: ${err}" 0 "${rc}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/missing-file)
if(rc EQUAL 0)
    message(FATAL_ERROR "a bundle with a warning was built")
endif()
expect_contains("the failed build's output" "${out}" "[missing-file]")
# Values with ';', '&', '<', quotes, non-ASCII text and a lone "off" reach the configuration,
# the package file and the Info.plist whole, and the runtime as given.
build_packager(${WORK_DIR}/special -DPACKAGER_SPECIAL_VALUES=ON)
set(app ${WORK_DIR}/special/Odd.app)
file(READ ${app}/Contents/app/Odd.cfg cfg)
expect_equal("Odd.cfg" "[Application]
app.mainclass=com.example.Hello
app.classpath=$APPDIR/hello.kab

[YeltOptions]
yelt-options=-Dlist=a;b
yelt-options=-Dranges=[a-z][0-9]

[ArgOptions]
arguments=off
" "${cfg}")
file(READ ${app}/Contents/app/.package package)
expect_equal("Odd's .package" "com.example;odd\n" "${package}")
file(READ ${app}/Contents/Info.plist plist)
expect_equal("Odd's Info.plist" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
    <key>CFBundleExecutable</key>
    <string>Odd</string>
    <key>CFBundleIdentifier</key>
    <string>com.example;odd</string>
    <key>CFBundleName</key>
    <string>Odd;Name</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleShortVersionString</key>
    <string>1.0</string>
    <key>CFBundleVersion</key>
    <string>1.0</string>
    <key>LSMinimumSystemVersion</key>
    <string>11.0</string>
    <key>NSHumanReadableCopyright</key>
    <string>© 2026 Tom &amp; Jerry; &lt;all&gt; &quot;rights&quot;</string>
    <key>NSHighResolutionCapable</key>
    <true/>
</dict>
</plist>
" "${plist}")
run(${CMAKE_COMMAND} -E env --unset=TAVIK_DEBUG HOME=${WORK_DIR} ${app}/Contents/MacOS/Odd)
expect_equal("Odd's launcher: ${err}" 0 "${rc}")
expect_equal("Odd's runtime arguments" "arg[0]=${app}/Contents/MacOS/Odd
arg[1]=-classpath
arg[2]=${app}/Contents/app/hello.kab
arg[3]=-Dlist=a;b
arg[4]=-Dranges=[a-z][0-9]
arg[5]=-Dtavik.app-path=${app}/Contents/MacOS/Odd
arg[6]=com.example.Hello
arg[7]=off
" "${out}")

# A bundle name that no target name may hold: the bundle is made under a target of its own.
set(app "${WORK_DIR}/special/Hello Wörld.app")
file(READ "${app}/Contents/Info.plist" plist)
expect_contains("Hello Wörld's Info.plist" "${plist}"
    "<key>CFBundleExecutable</key>\n    <string>Hello Wörld</string>")
run(${CMAKE_COMMAND} -E env --unset=TAVIK_DEBUG HOME=${WORK_DIR} "${app}/Contents/MacOS/Hello Wörld")
expect_equal("Hello Wörld's launcher: ${err}" 0 "${rc}")
expect_equal("Hello Wörld's runtime arguments" "arg[0]=${app}/Contents/MacOS/Hello Wörld
arg[1]=-Dtavik.app-path=${app}/Contents/MacOS/Hello Wörld
arg[2]=com.example.Hello
" "${out}")

# A file changed inside a directory of APP_CONTENT, or of RUNTIME_DIR, is assembled again.
set(copy ${WORK_DIR}/copy)
file(COPY ${project}/ DESTINATION ${copy})
file(MAKE_DIRECTORY ${copy}/runtime/Contents/Home/lib)
file(WRITE ${copy}/runtime/Contents/Home/lib/notes.txt "first\n")
file(APPEND ${copy}/CMakeLists.txt "
tavik_add_bundle(NAME Image MAIN_CLASS com.example.Hello APP_CONTENT lib RUNTIME_DIR runtime
    FRAMEWORKS Example.framework HELPERS native RESOURCES resources NO_CHECK)
")
configure_project(${copy} ${copy}/build)
expect_equal("configure the copy: ${err}" 0 "${rc}")
run(${CMAKE_COMMAND} --build ${copy}/build)
expect_equal("build the copy: ${out}${err}" 0 "${rc}")
file(WRITE ${copy}/lib/util.kab "changed\n")
file(WRITE ${copy}/runtime/Contents/Home/lib/notes.txt "second\n")
set(changed ${copy}/lib/util.kab ${copy}/runtime/Contents/Home/lib/notes.txt)
foreach(file Example.framework/Versions/A/Resources/Info.plist native/run.sh resources/hello.txt)
    file(WRITE ${copy}/${file} "changed ${file}\n")
    list(APPEND changed ${copy}/${file})
endforeach()
# The file system's clock ticks coarsely: a file written within the same tick as the build's
# outputs is not newer than them, and the build would rightly see nothing to do. Rather than
# wait for the next tick, the changed files are dated the first of January of next year.
string(TIMESTAMP year "%Y")
math(EXPR year "${year} + 1")
run(touch -t ${year}01010000 ${changed})
expect_equal("date the changed files: ${err}" 0 "${rc}")
run(${CMAKE_COMMAND} --build ${copy}/build)
expect_equal("build the changed copy: ${out}${err}" 0 "${rc}")
foreach(dir ${copy}/build/Hello.app ${copy}/build/Image.app)
    file(READ ${dir}/Contents/app/lib/util.kab util)
    expect_equal("${dir}: the changed lib/util.kab" "changed\n" "${util}")
endforeach()
file(READ ${copy}/build/Image.app/Contents/runtime/Contents/Home/lib/notes.txt notes)
expect_equal("the changed runtime file" "second\n" "${notes}")
foreach(row Frameworks/Example.framework/Versions/A/Resources/Info.plist=Example.framework/Versions/A/Resources/Info.plist
        Helpers/native/run.sh=native/run.sh Resources/resources/hello.txt=resources/hello.txt)
    string(REPLACE "=" ";" row "${row}")
    list(GET row 0 inBundle)
    list(GET row 1 file)
    file(READ ${copy}/build/Image.app/Contents/${inBundle} text)
    expect_equal("Image.app's changed ${inBundle}" "changed ${file}\n" "${text}")
endforeach()

# ---- What the configure step refuses, and what it writes ---------------------------------------

# Configures, into ${WORK_DIR}/snippet/<name>, a project that finds the package and runs `code`.
function(configure_snippet name code)
    set(dir ${WORK_DIR}/snippet/${name})
    string(REPLACE "@TOOLS@" "${tools}" code "${code}")
    string(REPLACE "@OPEN@" "[" code "${code}")
    file(WRITE ${dir}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(Snippet NONE)
find_package(Tavik REQUIRED)
${code}
")
    configure_project(${dir} ${dir}/build)
    set(rc "${rc}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

# The recording stand-ins of Apple's tools, for the cases that sign; each call is one line of
# ${record}: the tool's name and its arguments, separated by tabs. codesign insists that the file
# it signs and the entitlements it is given exist; ditto makes the archive or the copy it is
# asked for, hdiutil the image; notarytool answers in JSON with the status that the file
# ${tools}/notary-status-<name of the file submitted>, or else ${tools}/notary-status, holds
# (Accepted when there is none), and exits with 0 either way, as the exit status alone is not
# to be trusted; spctl refuses what ${tools}/spctl-refuses names.
set(tools ${WORK_DIR}/tools)
set(record ${WORK_DIR}/tools.record)
foreach(tool codesign xattr xcrun ditto hdiutil spctl)
    set(script [=[#!/usr/bin/env bash
# One write of the whole line: two bundles are signed at once by a parallel build, and
# lines written in pieces would interleave.
line=$(basename "$0"); for argument in "$@"; do line+=$'\t'$argument; done
printf '%s\n' "$line" >>'@RECORD@'
last=${@: -1}
case "$(basename "$0")" in
codesign)
    previous=
    for argument in "$@"; do
        if [ "$previous" = --entitlements ] && [ ! -f "$argument" ]; then
            echo "codesign: no entitlements file $argument" >&2; exit 1
        fi
        previous=$argument
    done
    [ -e "$last" ] || { echo "codesign: no file $last" >&2; exit 1; } ;;
xattr) [ -e "$last" ] || { echo "xattr: no file $last" >&2; exit 1; } ;;
ditto)
    if [ "$1" = -c ]; then : >"$last"; else cp -R "$1" "$last"; fi ;;
hdiutil) : >"$last" ;;
xcrun)
    if [ "$1 $2" = "notarytool submit" ]; then
        [ -e "$3" ] || { echo "notarytool: no file $3" >&2; exit 1; }
        status=Accepted
        [ -f '@TOOLS@/notary-status' ] && status=$(cat '@TOOLS@/notary-status')
        [ -f "@TOOLS@/notary-status-$(basename "$3")" ] && status=$(cat "@TOOLS@/notary-status-$(basename "$3")")
        printf '{"id":"6f1d4c1e-0c55-4a3e-9d7e-5b8a7c3e21f4","message":"Processing complete","status":"%s"}\n' "$status"
    fi ;;
spctl)
    if [ -f '@TOOLS@/spctl-refuses' ] && [ "$last" = "$(cat '@TOOLS@/spctl-refuses')" ]; then
        echo "$last: rejected" >&2; exit 3
    fi ;;
esac
]=])
    string(REPLACE "@RECORD@" "${record}" script "${script}")
    string(REPLACE "@TOOLS@" "${tools}" script "${script}")
    file(WRITE ${tools}/${tool} "${script}")
    file(CHMOD ${tools}/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()

# Each case: a name, the project's code, and what the configure step's error must say. A '[' not
# closed is written @OPEN@, and no ';' is written: in a list either would join the elements
# around it.
set(refusals
    line-feed [[tavik_add_bundle(NAME A MAIN_CLASS a.B ARGUMENTS "--greeting=Hello\nworld")]]
        "tavik_add_bundle: ARGUMENTS holds a line break"
    trailing-backslash [[tavik_add_bundle(NAME A MAIN_CLASS a.B OPTIONS "-Dhello.dir=C:\\" -Xmx64m)]]
        "tavik_add_bundle: the value \"-Dhello.dir=C:\\\" ends with a backslash"
    open-bracket [[tavik_add_bundle(NAME A MAIN_CLASS a.B OPTIONS "-Dhello.prompt=@OPEN@hello" -Xmx64m)]]
        "tavik_add_bundle: the value \"-Dhello.prompt=@OPEN@hello\" holds a '@OPEN@' without"
    misspelt-option [[tavik_add_bundle(NAME A MAIN_CLASS a.B OPTIONS -Xmx1g ICONS A.icns)]]
        "tavik_add_bundle(A): the OPTIONS value \"ICONS\" looks like the keyword ICON misspelt"
    swapped-letters [[tavik_add_bundle(NAME A MAIN_CLASS a.B ARGUMENTS --fast VERSOINS 2.0)]]
        "tavik_add_bundle(A): the ARGUMENTS value \"VERSOINS\" looks like the keyword VERSION misspelt"
    tie [[tavik_add_bundle(NAME A MAIN_CLASS a.B ARGUMENTS --fast MAIN_KASS)]]
        "the ARGUMENTS value \"MAIN_KASS\" looks like the keyword MAIN_CLASS or MAIN_KAB misspelt"
    plist-below-floor [[tavik_add_bundle(NAME A MAIN_CLASS a.B
            INFO_PLIST_VALUES LSMinimumSystemVersion 10.15)]]
        "INFO_PLIST_VALUES sets LSMinimumSystemVersion to 10.15, below 11.0, the product's floor"
    plist-below-project [[set(CMAKE_OSX_DEPLOYMENT_TARGET 13.0)
        tavik_add_bundle(NAME A MAIN_CLASS a.B INFO_PLIST_VALUES LSMinimumSystemVersion 12.4)]]
        "LSMinimumSystemVersion to 12.4, below 13.0, the project's CMAKE_OSX_DEPLOYMENT_TARGET"
    plist-no-version [[tavik_add_bundle(NAME A MAIN_CLASS a.B
            INFO_PLIST_VALUES LSMinimumSystemVersion latest)]]
        "INFO_PLIST_VALUES LSMinimumSystemVersion \"latest\" is no version"
    argument-no-version [[tavik_add_bundle(NAME A MAIN_CLASS a.B MINIMUM_SYSTEM_VERSION twelve)]]
        "tavik_add_bundle(A): MINIMUM_SYSTEM_VERSION \"twelve\" is no version"
    no-codesign [[set(CMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH OFF)
        set(CMAKE_FIND_USE_CMAKE_SYSTEM_PATH OFF)
        tavik_add_bundle(NAME A MAIN_CLASS a.B SIGN_IDENTITY "Developer ID Application: A")]]
        "tavik_add_bundle(A): SIGN_IDENTITY needs codesign, which was not found"
    codesign-no-program [[set(TAVIK_CODESIGN @TOOLS@/no-such-codesign CACHE FILEPATH "")
        tavik_add_bundle(NAME A MAIN_CLASS a.B SIGN_IDENTITY "Developer ID Application: A")]]
        "TAVIK_CODESIGN is \"${tools}/no-such-codesign\", which is no program"
    no-xcrun [[set(CMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH OFF)
        set(CMAKE_FIND_USE_CMAKE_SYSTEM_PATH OFF)
        set(TAVIK_CODESIGN @TOOLS@/codesign CACHE FILEPATH "")
        set(TAVIK_XATTR @TOOLS@/xattr CACHE FILEPATH "")
        tavik_add_bundle(NAME A MAIN_CLASS a.B SIGN_IDENTITY "Developer ID Application: A"
            NOTARIZE_PROFILE p)]]
        "NOTARIZE_PROFILE needs xcrun, which was not found"
    notarize-ad-hoc [[list(APPEND CMAKE_PROGRAM_PATH @TOOLS@)
        tavik_add_bundle(NAME A MAIN_CLASS a.B SIGN_IDENTITY - NOTARIZE_PROFILE p)]]
        "an ad hoc signature (SIGN_IDENTITY -) cannot be notarised"
    no-identity [[tavik_add_bundle(NAME A MAIN_CLASS a.B ENTITLEMENTS x.entitlements)]]
        "ENTITLEMENTS, HELPER_ENTITLEMENTS, KEYCHAIN and NOTARIZE_PROFILE need SIGN_IDENTITY"
    helper-no-identity [[tavik_add_bundle(NAME A MAIN_CLASS a.B HELPER_ENTITLEMENTS x.entitlements)]]
        "ENTITLEMENTS, HELPER_ENTITLEMENTS, KEYCHAIN and NOTARIZE_PROFILE need SIGN_IDENTITY"
    fail-on-level [[tavik_add_bundle(NAME A MAIN_CLASS a.B CHECK_FAIL_ON warnings)]]
        "tavik_add_bundle(A): CHECK_FAIL_ON is \"warnings\""
    no-check-options [[tavik_add_bundle(NAME A MAIN_CLASS a.B NO_CHECK CHECK_SARIF)]]
        "CHECK_IGNORE, CHECK_FAIL_ON and CHECK_SARIF are options of the check, which NO_CHECK leaves out"
    no-hdiutil [[set(CMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH OFF)
        set(CMAKE_FIND_USE_CMAKE_SYSTEM_PATH OFF)
        foreach(tool CODESIGN XATTR XCRUN DITTO SPCTL)
            string(TOLOWER ${tool} name)
            set(TAVIK_${tool} @TOOLS@/${name} CACHE FILEPATH "")
        endforeach()
        tavik_add_bundle(NAME A MAIN_CLASS a.B SIGN_IDENTITY "Developer ID Application: A"
            NOTARIZE_PROFILE p)]]
        "NOTARIZE_PROFILE needs hdiutil, which was not found")
while(refusals)
    list(POP_FRONT refusals name code expected)
    configure_snippet(${name} "${code}")
    if(rc EQUAL 0)
        message(FATAL_ERROR "${name}: the configure step passed")
    endif()
    string(REGEX REPLACE "\n +" " " flat "${err}")
    string(REPLACE "@OPEN@" "[" expected "${expected}")
    expect_contains("${name}: the configure error" "${flat}" "${expected}")
endwhile()

# Accepted: each bundle's LSMinimumSystemVersion, and values that pass though they look like
# keywords: too far from one (DEBUG, OPTIMAL three letters from OPTIONS, ICONIFY), not in
# capitals, with a leading '-', or listed in LITERAL_VALUES.
configure_snippet(accepted [[
tavik_add_bundle(NAME Floor MAIN_CLASS a.B)
block()
    set(CMAKE_OSX_DEPLOYMENT_TARGET 12.0)
    tavik_add_bundle(NAME Project MAIN_CLASS a.B)
    tavik_add_bundle(NAME PlistEqual MAIN_CLASS a.B
        INFO_PLIST_VALUES LSMinimumSystemVersion 12.0)
endblock()
tavik_add_bundle(NAME Argument MAIN_CLASS a.B MINIMUM_SYSTEM_VERSION 13.1)
tavik_add_bundle(NAME ArgumentBelow MAIN_CLASS a.B MINIMUM_SYSTEM_VERSION 10.13)
tavik_add_bundle(NAME PlistAbove MAIN_CLASS a.B INFO_PLIST_VALUES LSMinimumSystemVersion 14.0)
get_target_property(installed Tavik::launcher TAVIK_DEPLOYMENT_TARGET)
set_property(TARGET Tavik::launcher PROPERTY TAVIK_DEPLOYMENT_TARGET 12.3)
tavik_add_bundle(NAME Launcher MAIN_CLASS a.B MINIMUM_SYSTEM_VERSION 12.2)
set_property(TARGET Tavik::launcher PROPERTY TAVIK_DEPLOYMENT_TARGET ${installed})
tavik_add_bundle(NAME Values MAIN_CLASS a.B
    OPTIONS -Xmx1g DEBUG OPTIMAL Icons -ICONS ICONIFY
    ARGUMENTS NAMES
    LITERAL_VALUES NAMES)
tavik_add_bundle(NAME Logged MAIN_CLASS a.B OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out CHECK_SARIF)
get_target_property(sarif Logged TAVIK_SARIF_FILE)
file(WRITE ${CMAKE_BINARY_DIR}/package.txt "launcher ${installed}, floor ${TAVIK_MINIMUM_MACOS}
${sarif}
${TAVIK_ENTITLEMENTS_DIR}
${TAVIK_DEVELOPMENT_ENTITLEMENTS}
${TAVIK_DISTRIBUTION_ENTITLEMENTS}
${TAVIK_FOREIGN_LIBRARIES_ENTITLEMENTS}
${TAVIK_EXAMPLE_RUNTIME_DIR}
")
]])
expect_equal("configure the accepted cases: ${err}" 0 "${rc}")
set(accepted ${WORK_DIR}/snippet/accepted/build)
foreach(row Floor=11.0 Project=12.0 PlistEqual=12.0 Argument=13.1 ArgumentBelow=11.0
        PlistAbove=14.0 Launcher=12.3)
    string(REPLACE "=" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 version)
    file(READ ${accepted}/${name}.tavik/Info.plist plist)
    expect_contains("${name}'s Info.plist" "${plist}"
        "<key>LSMinimumSystemVersion</key>\n    <string>${version}</string>")
endforeach()
file(READ ${accepted}/Values.tavik/Values.cfg cfg)
expect_contains("Values.cfg" "${cfg}" "[YeltOptions]
yelt-options=-Xmx1g
yelt-options=DEBUG
yelt-options=OPTIMAL
yelt-options=Icons
yelt-options=-ICONS
yelt-options=ICONIFY

[ArgOptions]
arguments=NAMES
")

# The package: the launcher's deployment target is the build's, and the entitlements and the
# example runtime are installed where the variables say.
load_cache(${BUILD_DIR} READ_WITH_PREFIX build_ CMAKE_OSX_DEPLOYMENT_TARGET)
set(data ${prefix}/share/tavik)
file(READ ${accepted}/package.txt package)
expect_equal("the package's variables" "launcher ${build_CMAKE_OSX_DEPLOYMENT_TARGET}, floor 11.0
${accepted}/out/Logged.sarif
${data}
${data}/launcher.entitlements
${data}/distribution.entitlements
${data}/distribution-foreign-libraries.entitlements
${data}/example-runtime
" "${package}")
set(sources ${CMAKE_CURRENT_LIST_DIR}/../../src/macosx/native/applauncher)
foreach(file launcher.entitlements distribution.entitlements
        distribution-foreign-libraries.entitlements)
    file(SHA256 ${sources}/${file} expected)
    file(SHA256 ${data}/${file} actual)
    expect_equal("the installed ${file}" "${expected}" "${actual}")
endforeach()

# ---- Signing and notarising through the stand-ins -------------------------------------------

# The calls of the record that name the bundle `name` or its zip (all that are left when `name`
# is empty), one element each, arguments joined with '|'; they are taken out of the record.
function(take_calls out name)
    set(calls)
    set(kept "")
    if(EXISTS ${record})
        file(READ ${record} text)
        string(REPLACE ";" "<semicolon>" text "${text}")
        string(REPLACE "\n" ";" lines "${text}")
        foreach(line IN LISTS lines)
            # The bundle, its zips and its image: /<name>.app, /<name>.zip, /<name>-submitted.zip.
            if(NOT line MATCHES "/${name}[.-]" AND NOT name STREQUAL "")
                string(APPEND kept "${line}\n")
            else()
                string(REPLACE "\t" "|" line "${line}")
                list(APPEND calls "${line}")
            endif()
        endforeach()
        file(WRITE ${record} "${kept}")
    endif()
    set(${out} "${calls}" PARENT_SCOPE)
endfunction()

function(expect_calls what expected actual)
    string(REPLACE ";" "\n" expected "${expected}")
    string(REPLACE ";" "\n" actual "${actual}")
    expect_equal("${what}" "${expected}" "${actual}")
endfunction()

# The runtime libraries built here, the example runtime's among them, are Mach-O code on a Mac.
set(runtimeIsCode ${CMAKE_HOST_APPLE})

file(REMOVE ${record})
build_packager(${WORK_DIR}/signed -DPACKAGER_SIGNED=ON -DCMAKE_PROGRAM_PATH=${tools})
set(app ${WORK_DIR}/signed/Signed.app)
# Checked before signing and again once signed: two reports of each bundle in the build's output.
foreach(bundle Signed AdHoc)
    string(REGEX MATCHALL "\nbundle: [^\n]*/${bundle}\\.app\n" reports "\n${out}")
    list(LENGTH reports count)
    expect_equal("the checks of ${bundle}.app in the build's output:\n${out}" 2 "${count}")
endforeach()
set(contents ${app}/Contents)
set(identity "Developer ID Application: Packager (TEAMID0000)")
set(keychain ${WORK_DIR}/signed/signing.keychain-db)
set(entitlements ${data}/distribution.entitlements)
# The Mach-O files of the bundle (thin ones of both byte orders and word sizes, universal ones
# of both kinds), in the order of their paths, each with its kind. The rest of it is no code to
# sign: a class file and a file of 31 slices, which only share the universal magic, a universal
# file whose slice runs past its end, a script, the archive, the configuration.
set(code
    executable ${contents}/app/native/hello-tool
    code ${contents}/app/native/libnative.dylib
    code ${contents}/app/native/libold.dylib
    executable ${contents}/runtime/Contents/Home/bin/yelt
    code ${contents}/runtime/Contents/Home/lib/libyelt.dylib)
if(runtimeIsCode)
    list(APPEND code code ${contents}/runtime/Contents/Home/lib/libzell.dylib)
endif()

# The steps, as this test writes them out: the attributes cleared, each piece signed with the
# hardened runtime and a timestamp, executables and then the bundle with the installed least
# entitlements, the bundle verified.
set(sign codesign --force --sign ${identity} --keychain ${keychain} --options runtime --timestamp)
list(JOIN sign "|" sign)
set(expected "xattr|-cr|${app}")
set(pieces ${code})
while(pieces)
    list(POP_FRONT pieces kind file)
    if(kind STREQUAL "executable")
        list(APPEND expected "${sign}|--entitlements|${entitlements}|${file}")
    else()
        list(APPEND expected "${sign}|${file}")
    endif()
endwhile()
list(APPEND expected "${sign}|--entitlements|${entitlements}|${app}"
    "codesign|--verify|--deep|--strict|--verbose=2|${app}")
take_calls(signing Signed)
expect_calls("the signing of Signed.app" "${expected}" "${signing}")
file(SHA256 ${prefix}/libexec/tavik/launcher installed)
file(SHA256 ${contents}/MacOS/Signed copied)
expect_equal("Signed.app's launcher is the installed one" "${installed}" "${copied}")
run(${CMAKE_COMMAND} -E env --unset=TAVIK_DEBUG HOME=${WORK_DIR} ${contents}/MacOS/Signed)
expect_equal("Signed.app's launcher: ${err}" 0 "${rc}")
expect_contains("the example runtime's report" "${out}" "argv[4] = com.example.Hello")

set(adHoc ${WORK_DIR}/signed/AdHoc.app)
set(expected "xattr|-cr|${adHoc}")
if(runtimeIsCode)
    list(APPEND expected
        "codesign|--force|--sign|-|--options|runtime|${adHoc}/Contents/runtime/Contents/Home/lib/libzell.dylib")
endif()
list(APPEND expected
    "codesign|--force|--sign|-|--options|runtime|--entitlements|${data}/distribution-foreign-libraries.entitlements|${adHoc}"
    "codesign|--verify|--deep|--strict|--verbose=2|${adHoc}")
take_calls(adHocSigning AdHoc)
expect_calls("the ad hoc signing of AdHoc.app" "${expected}" "${adHocSigning}")

# Code in its places: each piece before what holds it (the framework's library, then the
# framework), the helper with no entitlements, the Mach-O file among the resources not at all.
set(framed ${WORK_DIR}/signed/Framed.app)
set(framework ${framed}/Contents/Frameworks/Example.framework)
set(framedCode
    code ${framework}/Versions/A/Example
    bundle ${framework}
    code ${framed}/Contents/Frameworks/libnative.dylib
    helper ${framed}/Contents/Helpers/hello-tool)
if(runtimeIsCode)
    list(APPEND framedCode code ${framed}/Contents/runtime/Contents/Home/lib/libzell.dylib)
endif()
set(expected "xattr|-cr|${framed}"
    "${sign}|${framework}/Versions/A/Example"
    "${sign}|--preserve-metadata=entitlements|${framework}"
    "${sign}|${framed}/Contents/Frameworks/libnative.dylib"
    "${sign}|${framed}/Contents/Helpers/hello-tool")
if(runtimeIsCode)
    list(APPEND expected "${sign}|${framed}/Contents/runtime/Contents/Home/lib/libzell.dylib")
endif()
list(APPEND expected "${sign}|--entitlements|${entitlements}|${framed}"
    "codesign|--verify|--deep|--strict|--verbose=2|${framed}")
take_calls(framedSigning Framed)
expect_calls("the signing of Framed.app" "${expected}" "${framedSigning}")
# Copied whole, the framework's links as links; the resources beside the (missing) icon.
file(READ_SYMLINK ${framework}/Versions/Current current)
expect_equal("Example.framework's Versions/Current" "A" "${current}")
foreach(file Contents/Frameworks/Example.framework/Versions/A/Resources/Info.plist
        Contents/Resources/hello.txt Contents/Resources/libold.dylib)
    if(NOT EXISTS ${framed}/${file})
        message(FATAL_ERROR "Framed.app lacks ${file}")
    endif()
endforeach()
# The signed check's SARIF beside the bundle, its paths below the output directory relative to
# it: the ignored codes left out, the missing icon (a warning under CHECK_FAIL_ON error) in it.
file(READ ${WORK_DIR}/signed/Framed.sarif sarif)
string(JSON results GET "${sarif}" runs 0 results)
string(JSON count LENGTH "${results}")
set(rules)
set(uris)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON rule GET "${results}" ${i} ruleId)
    string(JSON uri GET "${results}" ${i} locations 0 physicalLocation artifactLocation uri)
    list(APPEND rules ${rule})
    list(APPEND uris ${uri})
endforeach()
expect_equal("the rules of Framed.sarif's results" "missing-icon" "${rules}")
expect_equal("the files of Framed.sarif's results" "Framed.app/Contents/Info.plist" "${uris}")
# The unsigned bundle of the same build was not signed, and nothing was notarised.
take_calls(others "")
expect_calls("calls for no other bundle, and no notarising" "" "${others}")

# The notarising target, built on its own, with a PATH whose first folder holds other tools of
# the same names: the tools found when the project was configured are the ones run.
set(otherTools ${WORK_DIR}/other-tools)
foreach(tool codesign xattr xcrun ditto hdiutil spctl)
    file(WRITE ${otherTools}/${tool} "#!/bin/sh\ntouch '${WORK_DIR}/other-tools.used'\nexit 1\n")
    file(CHMOD ${otherTools}/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
run(${CMAKE_COMMAND} -E env "PATH=${otherTools}:$ENV{PATH}"
    ${CMAKE_COMMAND} --build ${WORK_DIR}/signed --target Signed-notarize)
expect_equal("build Signed-notarize: ${out}${err}" 0 "${rc}")
if(EXISTS ${WORK_DIR}/other-tools.used)
    message(FATAL_ERROR "Signed-notarize ran a tool found on the PATH of the build")
endif()
set(zip ${WORK_DIR}/signed/Signed.zip)
set(submitted ${WORK_DIR}/signed/Signed-submitted.zip)
set(credentials --keychain-profile packager-profile --keychain ${keychain})
list(JOIN credentials "|" credentials)
set(expected "ditto|-c|-k|--keepParent|${app}|${submitted}"
    "xcrun|notarytool|submit|${submitted}|${credentials}|--wait|--output-format|json"
    "xcrun|stapler|staple|${app}" "xcrun|stapler|validate|${app}"
    "spctl|--assess|--type|exec|-vv|${app}"
    "ditto|-c|-k|--keepParent|${app}|${zip}")
take_calls(notarising Signed)
expect_calls("the notarising of Signed.app" "${expected}" "${notarising}")
expect_contains("Signed-notarize's output" "${out}"
    "notary submission id: 6f1d4c1e-0c55-4a3e-9d7e-5b8a7c3e21f4")

# Refused by the notary service (with an exit status of 0) or by spctl: the target fails, the
# zip of an earlier success is gone and none is made; a refused submission's output names the
# command that shows the service's log, with the same credentials.
foreach(refusal notary-status=Invalid spctl-refuses=${app})
    string(REGEX REPLACE "=.*" "" file "${refusal}")
    string(REGEX REPLACE "^[^=]*=" "" value "${refusal}")
    file(WRITE ${tools}/${file} "${value}")
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/signed --target Signed-notarize)
    file(REMOVE ${tools}/${file})
    if(rc EQUAL 0)
        message(FATAL_ERROR "Signed-notarize passed with ${refusal}:\n${out}")
    endif()
    if(EXISTS ${zip})
        message(FATAL_ERROR "Signed-notarize left ${zip} with ${refusal}")
    endif()
    if(file STREQUAL "notary-status")
        string(REGEX REPLACE "\n +" " " flat "${out}${err}")
        expect_contains("the refused submission's output" "${flat}"
            "the notary service answered \"Invalid\" for submission 6f1d4c1e-0c55-4a3e-9d7e-5b8a7c3e21f4")
        expect_contains("the refused submission's output" "${flat}"
            "xcrun notarytool log 6f1d4c1e-0c55-4a3e-9d7e-5b8a7c3e21f4 --keychain-profile packager-profile --keychain ${keychain}")
    endif()
    take_calls(refused Signed)
endforeach()
list(GET refused -1 lastCall)
expect_equal("the last call of the one refused by spctl" "spctl|--assess|--type|exec|-vv|${app}"
    "${lastCall}")

# The disk image, after the bundle's notarising: the stapled app and a link to /Applications,
# signed with a timestamp and no hardened runtime, notarised, stapled, validated and assessed.
run(${CMAKE_COMMAND} --build ${WORK_DIR}/signed --target Framed-dmg)
expect_equal("build Framed-dmg: ${out}${err}" 0 "${rc}")
set(dmg ${WORK_DIR}/signed/Framed.dmg)
set(staging ${WORK_DIR}/signed/Framed.tavik/dmg)
set(framedSign codesign --force --sign ${identity} --keychain ${keychain})
list(JOIN framedSign "|" framedSign)
set(expected
    "ditto|-c|-k|--keepParent|${framed}|${WORK_DIR}/signed/Framed-submitted.zip"
    "xcrun|notarytool|submit|${WORK_DIR}/signed/Framed-submitted.zip|${credentials}|--wait|--output-format|json"
    "xcrun|stapler|staple|${framed}" "xcrun|stapler|validate|${framed}"
    "spctl|--assess|--type|exec|-vv|${framed}"
    "ditto|-c|-k|--keepParent|${framed}|${WORK_DIR}/signed/Framed.zip")
set(imaging
    "ditto|${framed}|${staging}/Framed.app"
    "hdiutil|create|-volname|Framed|-srcfolder|${staging}|-ov|-format|UDZO|${dmg}"
    "${framedSign}|--timestamp|${dmg}"
    "xcrun|notarytool|submit|${dmg}|${credentials}|--wait|--output-format|json"
    "xcrun|stapler|staple|${dmg}" "xcrun|stapler|validate|${dmg}"
    "spctl|--assess|--type|open|--context|context:primary-signature|-v|${dmg}")
take_calls(imageCalls Framed)
expect_calls("the notarising and the disk image of Framed.app" "${expected};${imaging}"
    "${imageCalls}")
file(READ_SYMLINK ${staging}/Applications link)
expect_equal("the disk image's link" "/Applications" "${link}")
if(NOT EXISTS ${staging}/Framed.app/Contents/Info.plist OR NOT EXISTS ${dmg})
    message(FATAL_ERROR "the disk image's staging lacks Framed.app, or there is no ${dmg}")
endif()
# A disk image the service refuses is removed; the zip of the app, which it accepted, stays.
file(WRITE ${tools}/notary-status-Framed.dmg "Invalid")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/signed --target Framed-dmg)
file(REMOVE ${tools}/notary-status-Framed.dmg)
if(rc EQUAL 0 OR EXISTS ${dmg} OR NOT EXISTS ${WORK_DIR}/signed/Framed.zip)
    message(FATAL_ERROR "a refused disk image: the build passed (${rc}), ${dmg} is left, or the "
                        "app's zip is gone:\n${out}")
endif()
take_calls(refused Framed)

# One source: the shipping chapter's steps, as installed, are the ones the build ran. Each
# command of the chapter's block is taken with the example's variables set to the bundle's
# values; the command for each piece of code is the one for its kind.
file(READ ${prefix}/share/doc/tavik/packaging.md reference)
function(reference_steps out marker)
    string(FIND "${reference}" "```sh\n${marker}" begin)
    if(begin EQUAL -1)
        message(FATAL_ERROR "the reference has no block beginning \"${marker}\"")
    endif()
    math(EXPR begin "${begin} + 6")
    string(SUBSTRING "${reference}" ${begin} -1 block)
    string(FIND "${block}" "```\n" end)
    string(SUBSTRING "${block}" 0 ${end} block)
    string(REGEX REPLACE "\\\\\n *" "" block "${block}")
    string(REPLACE ";" "<semicolon>" block "${block}")
    string(REPLACE "\n" ";" lines "${block}")
    set(steps)
    set(kind "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^ +" "" line "${line}")
        if(line MATCHES "^(code|executable|helper|bundle)\\)$")
            set(kind ${CMAKE_MATCH_1})
            continue()
        endif()
        if(NOT line MATCHES "^(xattr|codesign|ditto|xcrun|spctl|hdiutil) ")
            # Besides the tools' calls, only comments, settings and the shell around the calls
            # (the staging that the build makes with cmake -E): a command of another tool is
            # one the build does not run.
            if(NOT line MATCHES "^(#.*|[A-Z_]+=.*|rm -f \"\\$ZIP\" \"\\$SUBMITTED\"|rm -rf \"\\$STAGING\" \"\\$DMG\"|mkdir \"\\$STAGING\"|ln -s /Applications \"\\$STAGING/Applications\"|tavik-check --list-code \"\\$APP\" >\"\\$CODE\"|while IFS=.* read -r kind f<semicolon> do|case \"\\$kind\" in|esac|done <\"\\$CODE\")?$")
                message(FATAL_ERROR "the reference's block \"${marker}\" has a step the build does "
                                    "not run: ${line}")
            endif()
            continue()
        endif()
        string(REGEX REPLACE " +(<semicolon><semicolon>|#.*)$" "" line "${line}")
        string(REPLACE "\${KEYCHAIN:+--keychain \"$KEYCHAIN\"}" "--keychain \"${keychain}\"" line
            "${line}")
        string(REPLACE "\${HELPER_ENTITLEMENTS:+--entitlements \"$HELPER_ENTITLEMENTS\"}" ""
            line "${line}")
        foreach(pair "HELPER_ENTITLEMENTS=" "ENTITLEMENTS=${entitlements}" "ID=${identity}"
                "APP=${app}" "SUBMITTED=${submitted}" "ZIP=${zip}" "DMG=${dmg}"
                "STAGING=${staging}" "NAME=${name}" "PROFILE=packager-profile" "f=@FILE@")
            string(REGEX REPLACE "=.*" "" var "${pair}")
            string(REGEX REPLACE "^[^=]*=" "" value "${pair}")
            string(REGEX REPLACE "\\$${var}([^A-Za-z0-9_]|$)" "${value}\\1" line "${line}")
        endforeach()
        if(line MATCHES "\\$")
            message(FATAL_ERROR "the reference's step uses a variable this test does not know: ${line}")
        endif()
        separate_arguments(arguments UNIX_COMMAND "${line}")
        list(JOIN arguments "|" step)
        if(step MATCHES "@FILE@")
            if(kind STREQUAL "")
                message(FATAL_ERROR "the reference's step for a piece of code is in no case: ${line}")
            endif()
            set(forKind_${kind} "${step}" PARENT_SCOPE)
            set(kind "")
        else()
            list(APPEND steps "${step}")
        endif()
    endforeach()
    set(${out} "${steps}" PARENT_SCOPE)
endfunction()

# The signing block: the steps before the pieces, one for each piece of `pieces` (kind, path),
# the steps after them.
function(expected_signing out pieces)
    reference_steps(steps "# The signing steps")
    list(GET steps 0 first)
    list(SUBLIST steps 1 -1 after)
    set(expected "${first}")
    while(pieces)
        list(POP_FRONT pieces kind file)
        if(NOT DEFINED forKind_${kind})
            message(FATAL_ERROR "the reference's signing block signs no piece of kind ${kind}")
        endif()
        string(REPLACE "@FILE@" "${file}" step "${forKind_${kind}}")
        list(APPEND expected "${step}")
    endwhile()
    list(APPEND expected ${after})
    set(${out} "${expected}" PARENT_SCOPE)
endfunction()

expected_signing(expected "${code}")
expect_calls("the reference's signing steps against the build's" "${expected}" "${signing}")
block()
    set(app ${framed})
    expected_signing(expected "${framedCode}")
    expect_calls("the reference's signing steps against Framed.app's" "${expected}"
        "${framedSigning}")
endblock()
reference_steps(steps "# The notarising steps")
expect_calls("the reference's notarising steps against the target's" "${steps}" "${notarising}")
block()
    set(app ${framed})
    set(name Framed)
    reference_steps(steps "# The disk image steps")
    expect_calls("the reference's disk image steps against the target's" "${steps}" "${imaging}")
endblock()

# The launcher itself is never signed as a piece, even when it is Mach-O code; nor is code behind
# a symbolic link. A nested bundle is signed after its executable; a helper with the helpers'
# entitlements when they are given.
file(COPY_FILE ${project}/native/hello-tool ${contents}/MacOS/Signed)
file(MAKE_DIRECTORY ${contents}/app/Helper.app/Contents/MacOS ${contents}/Helpers)
file(COPY_FILE ${project}/native/hello-tool ${contents}/app/Helper.app/Contents/MacOS/Helper)
file(COPY_FILE ${project}/native/hello-tool ${contents}/Helpers/tool)
file(CREATE_LINK native/libnative.dylib ${contents}/app/libnative-link.dylib SYMBOLIC)
set(helperEntitlements ${data}/launcher.entitlements)
run(${CMAKE_COMMAND} -DTAVIK_APP=${app} -DTAVIK_MAIN=${contents}/MacOS/Signed
    -DTAVIK_CHECK=${prefix}/bin/tavik-check -DTAVIK_IDENTITY=${identity}
    -DTAVIK_ENTITLEMENTS=${entitlements} -DTAVIK_HELPER_ENTITLEMENTS=${helperEntitlements}
    -DTAVIK_KEYCHAIN=${keychain}
    -DTAVIK_CODESIGN=${tools}/codesign -DTAVIK_XATTR=${tools}/xattr
    -P ${prefix}/lib/cmake/Tavik/TavikSignBundle.cmake)
expect_equal("the signing script: ${err}" 0 "${rc}")
list(INSERT signing 1
    "${sign}|--entitlements|${helperEntitlements}|${contents}/Helpers/tool"
    "${sign}|--entitlements|${entitlements}|${contents}/app/Helper.app/Contents/MacOS/Helper"
    "${sign}|--preserve-metadata=entitlements|${contents}/app/Helper.app")
take_calls(again Signed)
expect_calls("the signing of Signed.app with a Mach-O launcher, a nested bundle and a helper"
    "${signing}" "${again}")

message(STATUS "package test passed")
