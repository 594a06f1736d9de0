# Plays the input script in a sandbox match under Xvfb, then checks each screenshot and the HUD.
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing (package xvfb)")
endif()
# Under the sanitizers the game keeps every check but the leak report: the display's GL driver,
# X and font libraries keep allocations to the end on purpose, and those are not ours. Our own
# code's leaks are caught by the windowless tests.
set(ASAN_FOR_GUI "$ENV{ASAN_OPTIONS}:detect_leaks=0")
file(REMOVE_RECURSE "${HOME}" "${OUT}")
file(MAKE_DIRECTORY "${HOME}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env KRAVO_HOME=${HOME} XDG_DATA_HOME=${HOME} "ASAN_OPTIONS=${ASAN_FOR_GUI}"
    ${XVFB_RUN} -a -s "-screen 0 1280x720x24" ${KRAVO} --offline --sandbox --nickname Tester --seed 7
      --fixed-step 0.0166667
      --script ${SCRIPT} --output-dir ${OUT}
  RESULT_VARIABLE rc TIMEOUT 200)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kravo exited with ${rc}")
endif()
foreach(shot start walk buy build popup split)
  execute_process(COMMAND ${CHECK} ${OUT}/${shot}.png 1280 720 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "screenshot ${shot} failed its check")
  endif()
endforeach()
execute_process(COMMAND ${HUD_CHECK} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the HUD check failed")
endif()
