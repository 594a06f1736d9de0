# The SDL2 + Dear ImGui front end. ImGui's SDL backends ship as sources in Debian's
# libimgui-dev documentation folder; they are compiled from there, not copied.
find_package(SDL2 REQUIRED)
find_package(SDL2_ttf REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)

set(IMGUI_BACKENDS /usr/share/doc/libimgui-dev/examples/backends)
add_library(kravo_imgui_backends STATIC
  ${IMGUI_BACKENDS}/imgui_impl_sdl.cpp
  ${IMGUI_BACKENDS}/imgui_impl_sdlrenderer.cpp)
target_include_directories(kravo_imgui_backends SYSTEM PUBLIC /usr/include/imgui /usr/include/imgui/backends)
# imgui's pkg-config file names stb (its rect packer and font rasteriser); stb also gives the PNG
# writer for screenshots.
find_library(STB_LIBRARY stb REQUIRED)
target_include_directories(kravo_imgui_backends SYSTEM PUBLIC /usr/include/stb)
target_link_libraries(kravo_imgui_backends PUBLIC PkgConfig::IMGUI SDL2::SDL2 ${STB_LIBRARY})

kravo_library(kravo_audio DIRS src/audio DEPS kravo_core SDL2::SDL2)
kravo_library(kravo_app DIRS src/app EXCLUDE main.cpp
  DEPS kravo_audio kravo_core kravo_embedded kravo_rooms_server kravo_backend_server kravo_imgui_backends SDL2::SDL2 SDL2_ttf::SDL2_ttf)
kravo_executable(kravo src/app/main.cpp DEPS kravo_app CLI11::CLI11)
