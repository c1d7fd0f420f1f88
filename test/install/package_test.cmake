# A packager's project built against an installed prefix: `cmake --install` of this build,
# then the project in packager/ configured with find_package(Tavik) and built, which assembles
# Hello.app with tavik_add_bundle() and checks it. The bundle's files are compared whole, the
# launcher in it is started, and the two ways the function must refuse a bundle are tried.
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

# The build machine's library path plays no part in the check of the bundle as shipped: an
# empty entry there fails no build.
configure_packager(${WORK_DIR}/environment)
expect_equal("configure: ${err}" 0 "${rc}")
run(${CMAKE_COMMAND} -E env DYLD_LIBRARY_PATH=:/nowhere ${CMAKE_COMMAND} --build ${WORK_DIR}/environment)
expect_equal("build with an empty library path entry: ${out}${err}" 0 "${rc}")

# A value with a line break stops the configure step and names the value.
configure_packager(${WORK_DIR}/bad-value -DPACKAGER_BAD_VALUE=ON)
if(rc EQUAL 0)
    message(FATAL_ERROR "a value with a line feed was accepted")
endif()
expect_contains("the configure error" "${err}" "tavik_add_bundle: ARGUMENTS holds a line break")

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

# A value ending in a backslash, which CMake would join with the next value, stops the
# configure step and names the value.
configure_packager(${WORK_DIR}/trailing-backslash -DPACKAGER_TRAILING_BACKSLASH=ON)
if(rc EQUAL 0)
    message(FATAL_ERROR "a value ending in a backslash was accepted")
endif()
expect_contains("the configure error" "${err}"
    "tavik_add_bundle: the value \"-Dhello.dir=C:\\\" ends with a backslash")

# So does a value with a '[' that is not closed, which CMake would join with the values after it.
configure_packager(${WORK_DIR}/open-bracket -DPACKAGER_OPEN_BRACKET=ON)
if(rc EQUAL 0)
    message(FATAL_ERROR "a value with an open '[' was accepted")
endif()
expect_contains("the configure error" "${err}"
    "tavik_add_bundle: the value \"-Dhello.prompt=[hello\" holds a '[' without")

# A file changed inside a directory of APP_CONTENT, or of RUNTIME_DIR, is assembled again.
set(copy ${WORK_DIR}/copy)
file(COPY ${project}/ DESTINATION ${copy})
file(MAKE_DIRECTORY ${copy}/runtime/Contents/Home/lib)
file(WRITE ${copy}/runtime/Contents/Home/lib/notes.txt "first\n")
file(APPEND ${copy}/CMakeLists.txt "
tavik_add_bundle(NAME Image MAIN_CLASS com.example.Hello APP_CONTENT lib RUNTIME_DIR runtime
    NO_CHECK)
")
configure_project(${copy} ${copy}/build)
expect_equal("configure the copy: ${err}" 0 "${rc}")
run(${CMAKE_COMMAND} --build ${copy}/build)
expect_equal("build the copy: ${out}${err}" 0 "${rc}")
file(WRITE ${copy}/lib/util.kab "changed\n")
file(WRITE ${copy}/runtime/Contents/Home/lib/notes.txt "second\n")
run(${CMAKE_COMMAND} --build ${copy}/build)
expect_equal("build the changed copy: ${out}${err}" 0 "${rc}")
foreach(dir ${copy}/build/Hello.app ${copy}/build/Image.app)
    file(READ ${dir}/Contents/app/lib/util.kab util)
    expect_equal("${dir}: the changed lib/util.kab" "changed\n" "${util}")
endforeach()
file(READ ${copy}/build/Image.app/Contents/runtime/Contents/Home/lib/notes.txt notes)
expect_equal("the changed runtime file" "second\n" "${notes}")

message(STATUS "package test passed")
