# Included by the front-end tests that play two kravo windows against one set of background
# services. Before including, set SCRIPTS (the scripts are ${SCRIPT_DIR}/${SCRIPTS}_first.txt and
# _second.txt), PORT_BASE and PORT_SPAN (the room service's port is drawn from PORT_BASE +
# 2 × [0, PORT_SPAN), the backend's is the next one) and IDLE_SECONDS (how long the services
# outlive their last window). Gives ROOMS, BACKEND, ASAN_FOR_GUI and, for "first" and "second",
# a fresh home of a player who finished the tutorial, an empty ${OUT}_<who> folder and the
# command line cmd_<who>, quoted for sh.
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing (package xvfb)")
endif()
set(ASAN_FOR_GUI "$ENV{ASAN_OPTIONS}:detect_leaks=0")
string(RANDOM LENGTH 4 ALPHABET 0123456789 _r)
# Below the kernel's ephemeral range (32768 and up), so no outgoing connection holds the port.
math(EXPR ROOMS "${PORT_BASE} + (${_r} % ${PORT_SPAN}) * 2")
math(EXPR BACKEND "${ROOMS} + 1")
foreach(who first second)
  file(REMOVE_RECURSE "${HOME}_${who}" "${OUT}_${who}")
  file(MAKE_DIRECTORY "${HOME}_${who}" "${OUT}_${who}")
  # Players who finished the tutorial: Play sends a new one into it instead of a room.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "KRAVO_HOME=${HOME}_${who}" "XDG_DATA_HOME=${HOME}_${who}"
      "ASAN_OPTIONS=${ASAN_FOR_GUI}" ${BOT} profile set TutorialDone true --home ${HOME}_${who}
    RESULT_VARIABLE prc OUTPUT_QUIET ERROR_VARIABLE perr)
  if(NOT prc EQUAL 0)
    message(FATAL_ERROR "the profile of ${who} could not be prepared: ${perr}")
  endif()
  set(run_${who} env -u KRAVO_NO_SERVICES -u KRAVO_BACKEND_URL -u KRAVO_ROOMS_EXTERNAL
      "KRAVO_HOME=${HOME}_${who}" "XDG_DATA_HOME=${HOME}_${who}" KRAVO_ROOMS_PORT=${ROOMS}
      KRAVO_BACKEND_PORT=${BACKEND} KRAVO_SERVICES_IDLE_SECONDS=${IDLE_SECONDS} "ASAN_OPTIONS=${ASAN_FOR_GUI}"
      ${XVFB_RUN} -a -s "-screen 0 1280x720x24" ${KRAVO} --fixed-step 0.0166667
      --script ${SCRIPT_DIR}/${SCRIPTS}_${who}.txt --output-dir ${OUT}_${who})
  list(JOIN run_${who} "' '" cmd_${who})
endforeach()
