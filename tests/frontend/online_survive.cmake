# Two windows on one machine: the first starts the background services, both play in one room, the
# first quits the game; the second keeps playing in the room on the services that outlived the
# first window. Then the services, idle, stop by themselves. Each step waits for the previous one's
# screenshot or exit, never for a time.
set(SCRIPTS online_survive)
set(PORT_BASE 14001)
set(PORT_SPAN 2900)
set(IDLE_SECONDS 2)
include(${CMAKE_CURRENT_LIST_DIR}/two_windows.cmake)
set(sh "
wait_for() { i=0; while [ ! -e \"$1\" ] && [ $i -lt 1500 ]; do sleep 0.1; i=$((i+1)); done; [ -e \"$1\" ]; }
'${cmd_first}' > '${OUT}_first.log' 2>&1 & first=$!
wait_for '${OUT}_first/match.json' || echo 'first never reached its match'
'${cmd_second}' > '${OUT}_second.log' 2>&1 & second=$!
wait_for '${OUT}_second/together.json' || echo 'second never reached its match'
touch '${OUT}_first/second_together'
wait $first; rc1=$?
touch '${OUT}_second/first_gone'
wait $second; rc2=$?
echo \"rc $rc1 $rc2\"
")
execute_process(COMMAND sh -c "${sh}" OUTPUT_VARIABLE rcs RESULT_VARIABLE shrc TIMEOUT 300)
file(READ "${OUT}_first.log" log_first)
file(READ "${OUT}_second.log" log_second)
if(NOT rcs MATCHES "rc 0 0")
  message(FATAL_ERROR "kravo exited with '${rcs}' (${shrc}):\nfirst:\n${log_first}\nsecond:\n${log_second}")
endif()
if(NOT log_first MATCHES "started the background services")
  message(FATAL_ERROR "the first did not start the background services:\n${log_first}")
endif()
if(NOT log_second MATCHES "the room service already runs")
  message(FATAL_ERROR "the second did not find the services running:\n${log_second}")
endif()
macro(state who shot key var)
  file(READ ${OUT}_${who}/${shot}.json _j)
  string(JSON ${var} ERROR_VARIABLE _e GET "${_j}" state ${key})
endmacro()
state(second together room_players together_players)
state(second together room together_room)
state(first match room first_room)
if(NOT together_players EQUAL 2 OR NOT first_room STREQUAL together_room)
  message(FATAL_ERROR "the two windows did not meet ('${first_room}', '${together_room}' with ${together_players}):\n${log_second}")
endif()
state(second after alive after_alive)
state(second after connected after_connected)
state(second after connection_lost after_lost)
state(second after room after_room)
state(second after room_players after_players)
if(NOT after_alive OR NOT after_connected OR after_lost OR NOT after_room STREQUAL together_room OR NOT after_players EQUAL 1)
  message(FATAL_ERROR "the second window did not play on after the first quit (alive ${after_alive}, connected ${after_connected}, lost ${after_lost}, room '${after_room}', ${after_players} players):\n${log_second}")
endif()
state(second together position pos_before)
state(second after position pos_after)
if(pos_before STREQUAL pos_after)
  message(FATAL_ERROR "the second window's lord did not move after the first quit: ${pos_after}")
endif()
foreach(shot together after)
  execute_process(COMMAND ${CHECK} ${OUT}_second/${shot}.png 1280 720 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "screenshot second/${shot} failed its check")
  endif()
endforeach()
# With no game left the services stop by themselves (a short idle time here).
execute_process(COMMAND sh -c "i=0; while ! grep -q 'stopping' '${HOME}_first/services.log' 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; cat '${HOME}_first/services.log'"
  OUTPUT_VARIABLE services_log TIMEOUT 120)
if(NOT services_log MATCHES "no game for")
  message(FATAL_ERROR "the background services did not stop when idle:\n${services_log}")
endif()
