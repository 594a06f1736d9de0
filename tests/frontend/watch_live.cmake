# A live room watched, then its recording replayed: a real kravo-rooms (recording what it delivers
# to a spectator) and kravo-backend on loopback ports of their own, three `kravo-bot --online --play`
# clients playing a normal room on it, and one kravo window that watches that room from the home
# menu's room list (LIVE_SCRIPT). Then the window plays the room's recording at 4x (REPLAY_SCRIPT),
# refuses a file that is no recording and the recording under other game data (REFUSED_SCRIPT), and
# kravo-monkey clicks every widget of the replay's screen.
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
# The monkey clicks every widget of the replay's screen (and of the menus behind it).
set(monkey env "KRAVO_HOME=${HOME}" "XDG_DATA_HOME=${HOME}" "ASAN_OPTIONS=${ASAN_FOR_GUI}" KRAVO_NO_SERVICES=1
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
    ${XVFB_RUN} -a -s "-screen 0 1280x720x24" ${MONKEY} --kravo ${KRAVO} --out ${OUT}/monkey --explore 14 --walk 4
    --seed 3 -- --nickname Monkey --replay)
list(JOIN monkey "' '" monkey)
set(sh "
'${ROOMS_PROGRAM}' --port ${ROOMS} --bind 127.0.0.1 --record '${OUT}/record' > '${OUT}/rooms.log' 2>&1 & rooms=$!
'${BACKEND_PROGRAM}' --port ${BACKEND} --db '${HOME}/backend.db' --seed '$ENV{KRAVO_DATA}/backend' > '${OUT}/backend.log' 2>&1 & backend=$!
'${BOT}' --online --play --server 127.0.0.1:${ROOMS} --bots 3 --seconds 60 --seed 5 > '${OUT}/bots.log' 2>&1 & bots=$!
# A second room, of one bot that never joins a room with someone in it, opens once the window is
# back on the menu (so that the window never sat in it).
cp -r \"$KRAVO_DATA\" '${OUT}/lonedata' && sed -i 's/\"MaxRandomJoinPlayers\": [0-9]*/\"MaxRandomJoinPlayers\": 1/' '${OUT}/lonedata/online/matchmaking.json'
( n=0; while [ ! -f '${OUT}/live/backhome.png' ] && [ $n -lt 1000 ]; do sleep 0.2; n=$((n+1)); done
  KRAVO_DATA='${OUT}/lonedata' exec '${BOT}' --online --play --server 127.0.0.1:${ROOMS} --bots 1 --seconds 90 --seed 6 > '${OUT}/lone.log' 2>&1 ) & lone=$!
'${game}' --script '${LIVE_SCRIPT}' --output-dir '${OUT}/live' > '${OUT}/live.log' 2>&1; live=$?
kill $bots $lone 2>/dev/null; wait $bots $lone
kill $rooms; wait $rooms
# The three bots' room: the longest recording.
file=$(ls -S '${OUT}/record'/* 2>/dev/null | head -n 1)
'${game}' --no-services --replay \"$file\" --script '${REPLAY_SCRIPT}' --output-dir '${OUT}/replay' > '${OUT}/replay.log' 2>&1; replay=$?
# Refused: a file that is no recording, and the recording under other game data.
printf 'not a recording' > '${OUT}/junk.kravorec'
'${game}' --no-services --replay '${OUT}/junk.kravorec' --script '${REFUSED_SCRIPT}' --output-dir '${OUT}/junk' > '${OUT}/junk.log' 2>&1; junk=$?
cp -r \"$KRAVO_DATA\" '${OUT}/otherdata' && echo '{}' > '${OUT}/otherdata/match/another.json'
KRAVO_DATA='${OUT}/otherdata' '${game}' --no-services --replay \"$file\" --script '${REFUSED_SCRIPT}' --output-dir '${OUT}/otherdata_run' > '${OUT}/otherdata.log' 2>&1; other=$?
kill $backend; wait $backend
'${monkey}' \"$file\" > '${OUT}/monkey.log' 2>&1; monkey=$?
echo \"rc $live $replay $junk $other $monkey\"
")
execute_process(COMMAND sh -c "${sh}" OUTPUT_VARIABLE rcs RESULT_VARIABLE shrc TIMEOUT 200)
file(READ "${OUT}/live.log" live_log)
if(NOT rcs MATCHES "rc 0 0 0 0 0")
  file(READ "${OUT}/rooms.log" rooms_log)
  set(replay_log "")
  if(EXISTS "${OUT}/replay.log")
    file(READ "${OUT}/replay.log" replay_log)
  endif()
  set(monkey_log "")
  if(EXISTS "${OUT}/monkey.log")
    file(READ "${OUT}/monkey.log" monkey_log)
  endif()
  message(FATAL_ERROR "kravo exited with '${rcs}' (${shrc}):\nlive:\n${live_log}\nreplay:\n${replay_log}\nrooms:\n${rooms_log}\nmonkey:\n${monkey_log}")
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
foreach(s home watching next free joined killer backhome rooms other)
  shot(live ${s})
endforeach()
# Watching: three players in the room (the spectator has no seat), their three lords on the map
# and on the minimap, one of them followed; the next one is another.
state(live watching room_players players)
state(live watching lords lords)
state(live watching minimap_lords marked)
state(live watching followed_id first)
state(live next followed_id second)
state(live watching room room)
if(NOT players EQUAL 3 OR NOT lords EQUAL 3 OR NOT marked EQUAL 3 OR first EQUAL 0 OR second EQUAL 0 OR first EQUAL second)
  message(FATAL_ERROR "watching: ${players} players, ${lords} lords (${marked} on the minimap), followed ${first} then ${second}:\n${live_log}")
endif()
state(live free free_camera free)
state(live free zoom_percent zoom)
if(NOT free OR NOT zoom EQUAL 64)
  message(FATAL_ERROR "the free camera: free ${free}, zoom ${zoom}%")
endif()
# Join: the watcher has a lord in the same room, a fourth player.
state(live joined alive alive)
state(live joined room_players joined_players)
state(live joined room joined_room)
state(live joined watching still)
if(NOT alive OR NOT joined_players EQUAL 4 OR NOT joined_room STREQUAL room OR still)
  message(FATAL_ERROR "joining from the spectator's seat: alive ${alive}, ${joined_players} players, room '${joined_room}' (watched '${room}'), watching ${still}:\n${live_log}")
endif()
# Watch the killer: the same room again as a spectator, the killer (a bot's lord) followed.
state(live killer watching watching_killer)
state(live killer room killer_room)
state(live killer room_players killer_players)
state(live killer followed_id killer)
file(READ ${OUT}/live/killer.json _k)
if(NOT watching_killer OR NOT killer_room STREQUAL room OR NOT killer_players EQUAL 3 OR killer EQUAL 0)
  message(FATAL_ERROR "watching the killer: watching ${watching_killer}, room '${killer_room}', ${killer_players} players, followed ${killer}:\n${live_log}")
endif()
# The player's own recording of the room he played in, in the recordings' format.
file(GLOB_RECURSE own "${HOME}/*recordings/*.kravorec")
if(NOT own)
  message(FATAL_ERROR "the player's own client recorded nothing:\n${live_log}")
endif()
list(GET own 0 own_file)
file(READ "${own_file}" magic LIMIT 8)
if(NOT magic MATCHES "^KRAVOREC")
  message(FATAL_ERROR "${own_file} is not a recording ('${magic}')")
endif()
file(READ ${OUT}/live/backhome.json back)
if(NOT back MATCHES "\"id\": \"connection\",[ \n]*\"text\": \"Joined\"")
  message(FATAL_ERROR "not back in a room on the menu:\n${back}")
endif()
# The menu's list offers the lone bot's room beside this one, and "Watch" on it watches that room:
# one player, his lord followed.
file(READ ${OUT}/live/rooms.json rooms_shot)
string(JSON probes GET "${rooms_shot}" items)
string(JSON n LENGTH "${probes}")
set(here "")
set(other "")
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
  string(JSON id GET "${probes}" ${i} id)
  string(JSON text GET "${probes}" ${i} text)
  if(id STREQUAL "tap:watch.room")
    set(here "${text}")
  elseif(id STREQUAL "tap:watch.room.other")
    set(other "${text}")
  endif()
endforeach()
state(live other watching watching_other)
state(live other room other_room)
state(live other room_players other_players)
state(live other followed_id other_followed)
if(NOT here STREQUAL room OR other STREQUAL "" OR other STREQUAL room OR NOT watching_other OR NOT other_room STREQUAL other
   OR NOT other_players EQUAL 1 OR other_followed EQUAL 0)
  message(FATAL_ERROR "the menu's list: first '${here}' (the bots' room '${room}'), other '${other}'; then watching ${watching_other} '${other_room}' of ${other_players} players, followed ${other_followed}:\n${rooms_shot}\n${live_log}")
endif()
# The monkey reached the replay's screen and clicked its controls.
file(READ ${OUT}/monkey/monkey.json monkey_report)
foreach(widget "4×" "Pause" "Next (E) >" "Free camera (F)" "Zoom out (X)" "replay seek")
  string(FIND "${monkey_report}" "${widget}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the monkey never clicked '${widget}' on the replay:\n${monkey_report}")
  endif()
endforeach()
foreach(bad "runtime error:" "ERROR: AddressSanitizer" "Assertion .* failed")
  file(READ "${OUT}/monkey.log" _m)
  if("${_m}" MATCHES "${bad}")
    message(FATAL_ERROR "the game reported '${bad}' under the monkey:\n${_m}")
  endif()
endforeach()
# The refused files: the reason, in words, and the menu after it.
foreach(case "junk|no KRAVOREC header" "otherdata_run|made with game data version")
  string(REPLACE "|" ";" _c "${case}")
  list(GET _c 0 dir)
  list(GET _c 1 words)
  shot(${dir} refused)
  shot(${dir} home)
  file(READ ${OUT}/${dir}/refused.json _j)
  if(NOT _j MATCHES "\"id\": \"replay-refused\",[ \n]*\"text\": \"[^\"]*${words}")
    message(FATAL_ERROR "${dir}: the refusal does not say '${words}':\n${_j}")
  endif()
endforeach()
file(READ "${OUT}/replay.log" replay_log)
foreach(s fast faster paused stillpaused sought home)
  shot(replay ${s})
endforeach()
state(replay fast replay_speed speed)
state(replay fast replay_position p1)
state(replay faster replay_position p2)
state(replay fast lords replay_lords)
state(replay paused replay_paused paused)
state(replay paused replay_position p3)
state(replay stillpaused replay_position p4)
state(replay sought replay_position p5)
state(replay sought replay_duration duration)
# A seek back plays the room again from its start: the followed lord is followed again.
state(replay paused followed_id before_seek)
state(replay sought followed_id after_seek)
# Positions are seconds with a fraction: compared in milliseconds.
foreach(v p1 p2 p3 p4 p5 duration)
  string(REGEX REPLACE "^([0-9]+)(\\.([0-9]*))?.*$" "\\1;\\3" _parts "${${v}}")
  list(GET _parts 0 _whole)
  list(GET _parts 1 _frac)
  string(SUBSTRING "${_frac}000" 0 3 _frac)
  math(EXPR ${v}_ms "${_whole} * 1000 + 1${_frac} - 1000")
endforeach()
# 60 frames at 4x: four seconds of the recording (a little less when its end comes first).
math(EXPR moved "${p2_ms} - ${p1_ms}")
math(EXPR middle "${duration_ms} / 2")
math(EXPR off "${p5_ms} - ${middle}")
if(NOT speed EQUAL 4 OR replay_lords LESS 1 OR moved LESS 3000 OR moved GREATER 4100 OR NOT paused
   OR NOT p3_ms EQUAL p4_ms OR off LESS -2000 OR off GREATER 2000 OR before_seek EQUAL 0 OR NOT after_seek EQUAL before_seek)
  message(FATAL_ERROR "replay: speed ${speed}, ${replay_lords} lords, ${moved} ms in 60 frames, paused ${paused} at ${p3} then ${p4}, sought to ${p5} of ${duration}, followed ${before_seek} then ${after_seek}:\n${replay_log}")
endif()
