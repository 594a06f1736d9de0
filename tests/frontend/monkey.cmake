# The monkey test: kravo-monkey plays the real game under Xvfb with X test-extension mouse and key
# events, clicks every widget of every screen it reaches, walks at random for a while and checks
# that the screens of the home menu still open. ONLINE=1: on the embedded services (the online
# home, the shop's chests on the backend); with TUTORIAL_DONE=1 a profile that has done the
# tutorial (a room match with its team and chat panels), else a new one. Otherwise fully offline
# with a new profile (KRAVO_ARGS=--tutorial: the game starts in the tutorial, then the home menu,
# an offline match and its results).
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing (package xvfb)")
endif()
set(ASAN_FOR_GUI "$ENV{ASAN_OPTIONS}:detect_leaks=0")
file(REMOVE_RECURSE "${HOME}" "${OUT}")
file(MAKE_DIRECTORY "${HOME}")
set(env KRAVO_HOME=${HOME} XDG_DATA_HOME=${HOME} "ASAN_OPTIONS=${ASAN_FOR_GUI}")
if(ONLINE AND TUTORIAL_DONE)
  execute_process(COMMAND ${BOT} profile set --home ${HOME} TutorialDone true
    OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not prepare the profile (${rc})")
  endif()
endif()
if(ONLINE)
  string(RANDOM LENGTH 4 ALPHABET 0123456789 _r)
  # Below the kernel's ephemeral range (32768 and up), so no outgoing connection holds the port.
  math(EXPR ROOMS "26000 + (${_r} % 3000) * 2")
  math(EXPR BACKEND "${ROOMS} + 1")
  list(APPEND env KRAVO_ROOMS_PORT=${ROOMS} KRAVO_BACKEND_PORT=${BACKEND} KRAVO_SERVICES_IDLE_SECONDS=3)
  set(unset --unset=KRAVO_NO_SERVICES --unset=KRAVO_BACKEND_URL --unset=KRAVO_ROOMS_EXTERNAL)
else()
  list(APPEND env KRAVO_NO_SERVICES=1)
  set(unset)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${unset} ${env}
    ${XVFB_RUN} -a -s "-screen 0 1280x720x24" ${MONKEY} --kravo ${KRAVO} --out ${OUT}
      --explore ${EXPLORE} --walk ${WALK} --seed ${SEED} -- --nickname Monkey ${KRAVO_ARGS}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 280)
if(EXISTS ${OUT}/monkey.json)
  file(READ ${OUT}/monkey.json report)
else()
  set(report "(no report)")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the monkey run failed (${rc}):\n${out}\n${err}\n${report}")
endif()
# An assertion or a sanitizer report fails the run even when the process carried on.
foreach(bad "runtime error:" "ERROR: AddressSanitizer" "Assertion .* failed")
  if("${out}${err}" MATCHES "${bad}")
    message(FATAL_ERROR "the game reported '${bad}':\n${out}\n${err}")
  endif()
endforeach()
message(STATUS "${out}\n${report}")
