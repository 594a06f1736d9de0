# Two kravo processes with profiles of their own on one service: the first starts the background
# services on random ports, the second finds them running and joins. Each clicks Play on the online panel; both
# screenshots' states must name the same room with 2 players and both lords on the map, and both
# come back to the menu in a room.
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing (package xvfb)")
endif()
set(ASAN_FOR_GUI "$ENV{ASAN_OPTIONS}:detect_leaks=0")
string(RANDOM LENGTH 4 ALPHABET 0123456789 _r)
# Below the kernel's ephemeral range (32768 and up), so no outgoing connection holds the port.
math(EXPR ROOMS "26001 + (${_r} % 3000) * 2")
math(EXPR BACKEND "${ROOMS} + 1")
foreach(who first second)
  file(REMOVE_RECURSE "${HOME}_${who}" "${OUT}_${who}")
  file(MAKE_DIRECTORY "${HOME}_${who}")
  # Players who finished the tutorial: Play sends a new one into it instead of a room.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "KRAVO_HOME=${HOME}_${who}" "XDG_DATA_HOME=${HOME}_${who}"
      "ASAN_OPTIONS=${ASAN_FOR_GUI}" ${BOT} profile set TutorialDone true --home ${HOME}_${who}
    RESULT_VARIABLE prc OUTPUT_QUIET ERROR_VARIABLE perr)
  if(NOT prc EQUAL 0)
    message(FATAL_ERROR "the profile of ${who} could not be prepared: ${perr}")
  endif()
  set(run_${who} env -u KRAVO_NO_SERVICES -u KRAVO_BACKEND_URL -u KRAVO_ROOMS_EXTERNAL
      "KRAVO_HOME=${HOME}_${who}" "XDG_DATA_HOME=${HOME}_${who}" KRAVO_ROOMS_PORT=${ROOMS}
      KRAVO_BACKEND_PORT=${BACKEND} KRAVO_SERVICES_IDLE_SECONDS=3 "ASAN_OPTIONS=${ASAN_FOR_GUI}"
      ${XVFB_RUN} -a -s "-screen 0 1280x720x24" ${KRAVO} --fixed-step 0.0166667
      --script ${SCRIPT_DIR}/online_play_${who}.txt --output-dir ${OUT}_${who})
  list(JOIN run_${who} "' '" cmd_${who})
endforeach()
# The first starts the services; the second follows once the first's log says they answer (a
# minute at most).
set(wait_first "i=0; until grep -q 'background services: started' '${OUT}_first.log' || [ $i -ge 600 ]; do sleep 0.1; i=$((i+1)); done")
set(sh "'${cmd_first}' > '${OUT}_first.log' 2>&1 & first=$!; ${wait_first}; '${cmd_second}' > '${OUT}_second.log' 2>&1; second=$?; wait $first; echo \"rc $? $second\"")
execute_process(COMMAND sh -c "${sh}" OUTPUT_VARIABLE rcs RESULT_VARIABLE shrc TIMEOUT 200)
file(READ "${OUT}_first.log" log_first)
file(READ "${OUT}_second.log" log_second)
if(NOT rcs MATCHES "rc 0 0")
  message(FATAL_ERROR "kravo exited with '${rcs}' (${shrc}):\nfirst:\n${log_first}\nsecond:\n${log_second}")
endif()
if(NOT log_first MATCHES "started the background services")
  message(FATAL_ERROR "the first did not start the background services:\n${log_first}")
endif()
if(NOT log_second MATCHES "the room service already runs")
  message(FATAL_ERROR "the second did not join the running service:\n${log_second}")
endif()
foreach(who first second)
  if(NOT log_${who} MATCHES "start match: normal")
    message(FATAL_ERROR "${who} did not start an online match:\n${log_${who}}")
  endif()
  file(READ ${OUT}_${who}/match.json j)
  string(JSON room_${who} ERROR_VARIABLE e GET "${j}" state room)
  string(JSON players ERROR_VARIABLE e GET "${j}" state room_players)
  string(JSON lords ERROR_VARIABLE e GET "${j}" state lords)
  string(JSON alive ERROR_VARIABLE e GET "${j}" state alive)
  if(NOT players EQUAL 2 OR NOT lords EQUAL 2 OR NOT alive)
    message(FATAL_ERROR "${who}'s match lacks the other player (players ${players}, lords ${lords}, alive ${alive}):\n${j}\n${log_${who}}")
  endif()
  file(READ ${OUT}_${who}/backhome.json h)
  if(NOT h MATCHES "\"id\": \"connection\",[ \n]*\"text\": \"Joined\"")
    message(FATAL_ERROR "${who} is not back in a room on the menu:\n${h}\n${log_${who}}")
  endif()
  foreach(shot home match backhome)
    execute_process(COMMAND ${CHECK} ${OUT}_${who}/${shot}.png 1280 720 RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "screenshot ${who}/${shot} failed its check")
    endif()
  endforeach()
endforeach()
if(room_first STREQUAL "" OR NOT room_first STREQUAL room_second)
  message(FATAL_ERROR "not the same room: '${room_first}' and '${room_second}'")
endif()
