# Runs kravo on its home menu under Xvfb with its embedded services on ports of its own, plays the
# round trip script (an offline match and back), then checks from the log that it started them
# (in the background process that outlives the window),
# signed in, sat in a room, went offline for the match and sat in a room again; and the screenshots.
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing (package xvfb)")
endif()
set(ASAN_FOR_GUI "$ENV{ASAN_OPTIONS}:detect_leaks=0")
file(REMOVE_RECURSE "${HOME}")
file(MAKE_DIRECTORY "${HOME}")
file(REMOVE_RECURSE "${OUT}")
# Ports away from the defaults, so a game the developer runs does not answer instead.
string(RANDOM LENGTH 4 ALPHABET 0123456789 _r)
# Below the kernel's ephemeral range (32768 and up), so no outgoing connection holds the port.
math(EXPR ROOMS "20000 + (${_r} % 3000) * 2")
math(EXPR BACKEND "${ROOMS} + 1")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=KRAVO_NO_SERVICES --unset=KRAVO_BACKEND_URL --unset=KRAVO_ROOMS_EXTERNAL
    KRAVO_HOME=${HOME} XDG_DATA_HOME=${HOME} KRAVO_ROOMS_PORT=${ROOMS} KRAVO_BACKEND_PORT=${BACKEND}
    KRAVO_SERVICES_IDLE_SECONDS=3 "ASAN_OPTIONS=${ASAN_FOR_GUI}"
    ${XVFB_RUN} -a -s "-screen 0 1280x720x24" ${KRAVO} --fixed-step 0.0166667 --seed 7 --script ${SCRIPT} --output-dir ${OUT}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 150)
set(log "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kravo exited with ${rc}:\n${log}")
endif()
foreach(expected "started the background services" "using the backend running at http://127.0.0.1:${BACKEND}"
                 "Login anonymously success"
                 # joined on start, left for the offline match, reconnected and joined again
                 "OnJoinedRoom [0-9.]+ \\(1/[^\n]*\n.*OnLeftRoom.*ConnectToMaster eu .*OnJoinedRoom [0-9.]+ \\(1/")
  if(NOT log MATCHES "${expected}")
    message(FATAL_ERROR "the log lacks '${expected}':\n${log}")
  endif()
endforeach()
# The menu's connection line, as drawn on the way back.
file(READ ${OUT}/backhome.json hud)
if(NOT hud MATCHES "\"id\": \"connection\",[ \n]*\"text\": \"Joined\"")
  message(FATAL_ERROR "the menu does not show the joined room on return:\n${hud}")
endif()
foreach(shot home backhome)
  execute_process(COMMAND ${CHECK} ${OUT}/${shot}.png 1280 720 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "screenshot ${shot} failed its check")
  endif()
endforeach()
