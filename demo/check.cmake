# Runs tavik-check on the demo bundle, which it finds clean, and on a copy of it with three
# mistakes that packagers typically make, which it reports. Fails when either exit status is not
# the one expected (0 and 1).
#   cmake -DCHECK=<tavik-check> -DDEMO_APP=<Demo.app> -P check.cmake
foreach(var CHECK DEMO_APP)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check.cmake needs -D${var}=...")
    endif()
endforeach()

function(run_check title bundle expected)
    message("")
    message("### ${title}")
    message("### $ tavik-check ${bundle}")
    execute_process(COMMAND ${CHECK} ${bundle} RESULT_VARIABLE status)
    message("### exit status ${status}")
    if(NOT status STREQUAL "${expected}")
        message(FATAL_ERROR "tavik-check exited ${status}, expected ${expected}")
    endif()
endfunction()

run_check("3. tavik-check on the demo bundle: nothing to report" ${DEMO_APP} 0)

# The copy: a capital letter in a property name, a comment begun with '#', and a header
# indented by one blank.
get_filename_component(parent ${DEMO_APP} DIRECTORY)
set(copy ${parent}/Demo-mistakes.app)
file(REMOVE_RECURSE ${copy})
file(COPY ${DEMO_APP}/ DESTINATION ${copy} USE_SOURCE_PERMISSIONS)
file(READ ${DEMO_APP}/Contents/app/Demo.cfg cfg)
string(REPLACE "app.mainclass=" "app.mainClass=" cfg "${cfg}")
string(REPLACE "[YeltOptions]" "# Options of the virtual machine\n[YeltOptions]" cfg "${cfg}")
string(REPLACE "[ArgOptions]" " [ArgOptions]" cfg "${cfg}")
file(WRITE ${copy}/Contents/app/Demo.cfg "${cfg}")
run_check("4. tavik-check on a copy with three typical mistakes" ${copy} 1)
