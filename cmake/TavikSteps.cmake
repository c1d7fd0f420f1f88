# Build steps of tavik_add_bundle() that need more than one command, run as
#   cmake -DTAVIK_STEP=<step> ... -P TavikSteps.cmake
# with the step's variables:
#   copy      TAVIK_FROM (a directory), TAVIK_TO: copies the directory into TAVIK_TO, its
#             symbolic links as links (a framework's Versions/Current must stay one);
#   sarif     TAVIK_CHECK, TAVIK_CHECK_OPTIONS (joined with '|'), TAVIK_BASE, TAVIK_APP, TAVIK_SARIF: writes
#             the check's SARIF log of the bundle into TAVIK_SARIF, whatever it finds (the text
#             check after it fails the build), failing only when no log could be made;
#   notarize  TAVIK_XCRUN, TAVIK_FILE, TAVIK_PROFILE, TAVIK_KEYCHAIN (may be empty),
#             TAVIK_REMOVE_REFUSED: submits TAVIK_FILE to the notary service and waits; fails
#             unless the answer's status is "Accepted", printing the submission's id and the
#             command that shows its log (and removing the file when TAVIK_REMOVE_REFUSED).
foreach(var TAVIK_STEP)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "TavikSteps.cmake needs -D${var}=...")
    endif()
endforeach()

if(TAVIK_STEP STREQUAL "copy")
    file(COPY ${TAVIK_FROM} DESTINATION ${TAVIK_TO})

elseif(TAVIK_STEP STREQUAL "sarif")
    string(REPLACE "|" ";" TAVIK_CHECK_OPTIONS "${TAVIK_CHECK_OPTIONS}")
    execute_process(COMMAND ${TAVIK_CHECK} ${TAVIK_CHECK_OPTIONS} --format sarif
        --base ${TAVIK_BASE} ${TAVIK_APP}
        OUTPUT_FILE ${TAVIK_SARIF} RESULT_VARIABLE rc ERROR_VARIABLE why)
    # 0, 1 and 2 are the check's verdicts, all written as a log; anything else is no log.
    if(NOT rc MATCHES "^[012]$")
        message(FATAL_ERROR "the SARIF log of ${TAVIK_APP} could not be written (${rc}): ${why}")
    endif()

elseif(TAVIK_STEP STREQUAL "notarize")
    set(credentials --keychain-profile ${TAVIK_PROFILE})
    if(NOT "${TAVIK_KEYCHAIN}" STREQUAL "")
        list(APPEND credentials --keychain ${TAVIK_KEYCHAIN})
    endif()
    set(submit ${TAVIK_XCRUN} notarytool submit ${TAVIK_FILE} ${credentials} --wait
        --output-format json)
    list(JOIN submit " " shown)
    message(STATUS "${shown}")
    execute_process(COMMAND ${submit} RESULT_VARIABLE rc OUTPUT_VARIABLE answer)
    # The exit status alone does not tell: the answer's status does.
    string(JSON id ERROR_VARIABLE noId GET "${answer}" id)
    string(JSON status ERROR_VARIABLE noStatus GET "${answer}" status)
    if(noId OR noStatus)
        set(id "")
        set(status "")
    endif()
    if(NOT id STREQUAL "")
        message(STATUS "notary submission id: ${id}")
    endif()
    if(NOT status STREQUAL "Accepted")
        if(TAVIK_REMOVE_REFUSED)
            file(REMOVE ${TAVIK_FILE})
        endif()
        if(id STREQUAL "")
            message(FATAL_ERROR "notarising ${TAVIK_FILE} failed (${rc}): the notary service "
                                "gave no submission id and status:\n${answer}")
        endif()
        list(JOIN credentials " " shownCredentials)
        message(FATAL_ERROR "notarising ${TAVIK_FILE} failed: the notary service answered "
            "\"${status}\" for submission ${id}. Its log says why:\n"
            "  xcrun notarytool log ${id} ${shownCredentials}")
    endif()
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "notarising ${TAVIK_FILE} failed: notarytool exited with ${rc}")
    endif()

else()
    message(FATAL_ERROR "TavikSteps.cmake: no step \"${TAVIK_STEP}\"")
endif()
