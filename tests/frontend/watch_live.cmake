# A live room watched, then its recording replayed: a real kravo-rooms (recording what it delivers
# to a spectator) and kravo-backend on loopback ports of their own, three `kravo-bot --online --play`
# clients playing a normal room on it, and one kravo window that watches that room from the home
# menu's room list (LIVE_SCRIPT). Then the window plays the room's recording at 4x (REPLAY_SCRIPT).
# Every step waits for a state, never for a time; the screenshots and their states are checked.
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing (package xvfb)")
endif()
set(ASAN_FOR_GUI "$ENV{ASAN_OPTIONS}:detect_leaks=0")
file(REMOVE_RECURSE "${HOME}" "${OUT}")
file(MAKE_DIRECTORY "${HOME}" "${OUT}/live" "${OUT}/replay" "${OUT}/record")
string(RANDOM LENGTH 4 ALPHABET 0123456789 _r)
# Below the kernel's ephemeral range (32768 and up), so no outgoing connection holds the port.
math(EXPR ROOMS "17001 + (${_r} % 2900) * 2")
math(EXPR BACKEND "${ROOMS} + 1")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "KRAVO_HOME=${HOME}" "XDG_DATA_HOME=${HOME}" "ASAN_OPTIONS=${ASAN_FOR_GUI}"
    ${BOT} profile set TutorialDone true --home ${HOME} RESULT_VARIABLE prc OUTPUT_QUIET ERROR_VARIABLE perr)
if(NOT prc EQUAL 0)
  message(FATAL_ERROR "the profile could not be prepared: ${perr}")
endif()
set(game env -u KRAVO_NO_SERVICES -u KRAVO_BACKEND_URL -u KRAVO_ROOMS_EXTERNAL "KRAVO_HOME=${HOME}"
    "XDG_DATA_HOME=${HOME}" KRAVO_ROOMS_PORT=${ROOMS} KRAVO_BACKEND_PORT=${BACKEND} "ASAN_OPTIONS=${ASAN_FOR_GUI}"
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
    ${XVFB_RUN} -a -s "-screen 0 1280x720x24" ${KRAVO} --fixed-step 0.0166667 --nickname Watcher)
list(JOIN game "' '" game)
set(sh "
'${ROOMS_PROGRAM}' --port ${ROOMS} --bind 127.0.0.1 ${RECORD_ARGS} > '${OUT}/rooms.log' 2>&1 & rooms=$!
'${BACKEND_PROGRAM}' --port ${BACKEND} --db '${HOME}/backend.db' --seed '$ENV{KRAVO_DATA}/backend' > '${OUT}/backend.log' 2>&1 & backend=$!
'${BOT}' --online --play --server 127.0.0.1:${ROOMS} --bots 3 --seconds 60 --seed 5 > '${OUT}/bots.log' 2>&1 & bots=$!
'${game}' --script '${LIVE_SCRIPT}' --output-dir '${OUT}/live' > '${OUT}/live.log' 2>&1; live=$?
kill $bots 2>/dev/null; wait $bots
kill $rooms; wait $rooms
replay=skipped
if [ -n '${REPLAY_SCRIPT}' ]; then
  file=$(ls '${OUT}/record'/* 2>/dev/null | head -n 1)
  '${game}' --replay \"$file\" --script '${REPLAY_SCRIPT}' --output-dir '${OUT}/replay' > '${OUT}/replay.log' 2>&1; replay=$?
fi
kill $backend; wait $backend
echo \"rc $live $replay\"
")
execute_process(COMMAND sh -c "${sh}" OUTPUT_VARIABLE rcs RESULT_VARIABLE shrc TIMEOUT 200)
file(READ "${OUT}/live.log" live_log)
if(NOT rcs MATCHES "rc 0 (0|skipped)")
  file(READ "${OUT}/rooms.log" rooms_log)
  set(replay_log "")
  if(EXISTS "${OUT}/replay.log")
    file(READ "${OUT}/replay.log" replay_log)
  endif()
  message(FATAL_ERROR "kravo exited with '${rcs}' (${shrc}):\nlive:\n${live_log}\nreplay:\n${replay_log}\nrooms:\n${rooms_log}")
endif()
# state(<folder> <shot> <key> <var>): a value of the screen's state next to a screenshot.
macro(state dir shot key var)
  file(READ ${OUT}/${dir}/${shot}.json _j)
  string(JSON ${var} ERROR_VARIABLE _e GET "${_j}" state ${key})
endmacro()
macro(shot dir name)
  execute_process(COMMAND ${CHECK} ${OUT}/${dir}/${name}.png 1280 720 RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "screenshot ${dir}/${name} failed its check")
  endif()
endmacro()
if(EXISTS ${CHECKS})
  include(${CHECKS})
endif()
