# Runs kravo on its embedded services under Xvfb and plays shop_script.txt: the shop's skin pages
# in two categories and its chest page, the new account's free chest drawn by the backend and
# opened pack by pack, the card screen and a card equipped from the inventory. Checks the run, the
# log, what the screens recorded next to each screenshot, and the screenshots themselves.
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing (package xvfb)")
endif()
set(ASAN_FOR_GUI "$ENV{ASAN_OPTIONS}:detect_leaks=0")
file(REMOVE_RECURSE "${HOME}")
file(MAKE_DIRECTORY "${HOME}")
file(REMOVE_RECURSE "${OUT}")
string(RANDOM LENGTH 4 ALPHABET 0123456789 _r)
# Below the kernel's ephemeral range (32768 and up), so no outgoing connection holds the port.
math(EXPR ROOMS "26000 + (${_r} % 3000) * 2")
math(EXPR BACKEND "${ROOMS} + 1")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=KRAVO_NO_SERVICES --unset=KRAVO_BACKEND_URL --unset=KRAVO_ROOMS_EXTERNAL
    KRAVO_HOME=${HOME} XDG_DATA_HOME=${HOME} KRAVO_ROOMS_PORT=${ROOMS} KRAVO_BACKEND_PORT=${BACKEND}
    KRAVO_SERVICES_IDLE_SECONDS=3 "ASAN_OPTIONS=${ASAN_FOR_GUI}"
    ${XVFB_RUN} -a -s "-screen 0 1280x720x24" ${KRAVO} --fixed-step 0.0166667 --seed 7 --script ${SCRIPT} --output-dir ${OUT}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 200)
set(log "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kravo exited with ${rc} (3: a tap target or a wait was not found):\n${log}")
endif()
foreach(expected "Login anonymously success" "\\[XtraLife:OpenChest\\] Batch success ›› Done: {[^\n]*\"done\":true")
  if(NOT log MATCHES "${expected}")
    message(FATAL_ERROR "the log lacks '${expected}':\n${log}")
  endif()
endforeach()
# What the screens drew, as recorded next to each screenshot.
function(expect_probe shot id text)
  file(READ ${OUT}/${shot}.json json)
  if(NOT json MATCHES "\"id\": \"${id}\",[ \n]*\"text\": \"${text}\"")
    message(FATAL_ERROR "${shot}: no '${id}' showing '${text}':\n${json}")
  endif()
endfunction()
expect_probe(shop_lords "shop.tile1.name" "Golden lord")
expect_probe(shop_lords "shop.tile0.equipped" "Lord_Body")
expect_probe(shop_infantry "shop.tile0.name" "Barbarian")
expect_probe(shop_infantry "tap:shop.right" ">")
expect_probe(shop_infantry_page2 "shop.tile0.name" "Knight")
expect_probe(shop_chests "chest.buy.Rare.price" "60")
expect_probe(shop_chests "chest.buy.Common.price" "Free for 5 videos")
expect_probe(chest_opened "chest.pack0.card" "[A-Za-z]+[0-9] x[0-9]+")
expect_probe(cards "cards.slot1.locked" "100")
expect_probe(cards_equipped "cards.slot0.card" "[A-Za-z]+[0-9]")
foreach(shot home shop_lords shop_infantry shop_infantry_page2 shop_chests chest_appearing chest_opened cards inventory cards_equipped)
  execute_process(COMMAND ${CHECK} ${OUT}/${shot}.png 1280 720 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "screenshot ${shot} failed its check")
  endif()
endforeach()
