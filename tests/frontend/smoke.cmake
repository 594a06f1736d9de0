# Runs kravo under Xvfb for 120 frames in a fresh home folder, then checks the screenshot.
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing (package xvfb)")
endif()
# Under the sanitizers the game keeps every check but the leak report: the display's GL driver,
# X and font libraries keep allocations to the end on purpose, and those are not ours. Our own
# code's leaks are caught by the windowless tests.
set(ASAN_FOR_GUI "$ENV{ASAN_OPTIONS}:detect_leaks=0")
file(REMOVE_RECURSE "${HOME}")
file(MAKE_DIRECTORY "${HOME}")
file(REMOVE "${SHOT}")
separate_arguments(_args UNIX_COMMAND "${ARGS}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env KRAVO_HOME=${HOME} XDG_DATA_HOME=${HOME} "ASAN_OPTIONS=${ASAN_FOR_GUI}"
    ${XVFB_RUN} -a -s "-screen 0 1280x720x24" ${KRAVO} --frames 120 --screenshot ${SHOT} --seed 7 --fixed-step 0.0166667 ${_args}
  RESULT_VARIABLE rc TIMEOUT 150)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kravo exited with ${rc}")
endif()
execute_process(COMMAND ${CHECK} ${SHOT} 1280 720 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "screenshot check failed")
endif()
