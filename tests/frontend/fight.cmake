# Plays the scripted fight in a sandbox match under Xvfb with the dummy audio driver (sound on, no
# speaker), checks every screenshot and then what the HUD, the kill feed and the mixer recorded.
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing (package xvfb)")
endif()
set(ASAN_FOR_GUI "$ENV{ASAN_OPTIONS}:detect_leaks=0")
file(REMOVE_RECURSE "${HOME}" "${OUT}")
file(MAKE_DIRECTORY "${HOME}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env KRAVO_HOME=${HOME} XDG_DATA_HOME=${HOME} "ASAN_OPTIONS=${ASAN_FOR_GUI}"
    SDL_AUDIODRIVER=dummy
    ${XVFB_RUN} -a -s "-screen 0 1280x720x24" ${KRAVO} --offline --sandbox --nickname Tester --seed 7
      --fixed-step 0.0166667 --script ${SCRIPT} --output-dir ${OUT}
  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log TIMEOUT 200)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kravo exited with ${rc}:\n${log}")
endif()
foreach(shot start fight kill large)
  execute_process(COMMAND ${CHECK} ${OUT}/${shot}.png 1280 720 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "screenshot ${shot} failed its check")
  endif()
endforeach()
foreach(shot small small_build)
  execute_process(COMMAND ${CHECK} ${OUT}/${shot}.png 800 600 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "screenshot ${shot} failed its check")
  endif()
endforeach()
execute_process(COMMAND ${FIGHT_CHECK} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fight check failed:\n${log}")
endif()
