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

function(configure_packager dir)
    run(${CMAKE_COMMAND} -S ${project} -B ${dir} -G ${GENERATOR}
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} ${ARGN})
    set(rc "${rc}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
expect_equal("cmake --install: ${err}" 0 "${rc}")

# The bundle, made and checked by the build.
configure_packager(${WORK_DIR}/good)
expect_equal("configure: ${err}" 0 "${rc}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/good)
expect_equal("build: ${out}${err}" 0 "${rc}")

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
message(STATUS "package test passed")
