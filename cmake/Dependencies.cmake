# Every outside library the tool uses, found once here. All come from Debian 12 packages
# (scripts/build.sh installs them when missing).

# StormLib ships neither pkg-config nor CMake files.
find_path(STORMLIB_INCLUDE_DIR StormLib.h REQUIRED)
find_library(STORMLIB_LIBRARY NAMES storm REQUIRED)
add_library(varnu_stormlib INTERFACE)
target_include_directories(varnu_stormlib INTERFACE ${STORMLIB_INCLUDE_DIR})
target_link_libraries(varnu_stormlib INTERFACE ${STORMLIB_LIBRARY})

find_package(ZLIB REQUIRED)
# bzip2 comes with StormLib (libstorm9 depends on it); we unpack bzip2 sectors ourselves, and
# look at them before StormLib reads a member of its own.
find_package(BZip2 REQUIRED)
# libdeflate inflates the zlib sectors of archive members: whole sectors into their known size,
# about twice as fast as zlib's stream, with the stream's Adler-32 checked on the way.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(LIBDEFLATE_LIBRARY NAMES deflate REQUIRED)
add_library(varnu_libdeflate INTERFACE)
target_include_directories(varnu_libdeflate INTERFACE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(varnu_libdeflate INTERFACE ${LIBDEFLATE_LIBRARY})
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)

# stb: headers under /usr/include/stb, implementations in libstb.
find_path(STB_INCLUDE_DIR stb_image_write.h PATH_SUFFIXES stb REQUIRED)
find_library(STB_LIBRARY NAMES stb REQUIRED)
add_library(varnu_stb INTERFACE)
target_include_directories(varnu_stb INTERFACE ${STB_INCLUDE_DIR})
target_link_libraries(varnu_stb INTERFACE ${STB_LIBRARY})

find_package(SDL2 REQUIRED)

# Dear ImGui 1.86: the library itself is packaged, its SDL2 and SDL_Renderer backends only as
# example sources, which we compile into our own small library.
find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
find_library(IMGUI_LIBRARY NAMES imgui REQUIRED)
set(IMGUI_BACKEND_SOURCE_DIR /usr/share/doc/libimgui-dev/examples/backends
    CACHE PATH "Folder holding the packaged Dear ImGui backend sources")
add_library(varnu_imgui STATIC
  ${IMGUI_BACKEND_SOURCE_DIR}/imgui_impl_sdl.cpp
  ${IMGUI_BACKEND_SOURCE_DIR}/imgui_impl_sdlrenderer.cpp)
target_include_directories(varnu_imgui SYSTEM PUBLIC ${IMGUI_INCLUDE_DIR} ${IMGUI_INCLUDE_DIR}/backends)
target_link_libraries(varnu_imgui PUBLIC ${IMGUI_LIBRARY} varnu_stb SDL2::SDL2)
target_compile_options(varnu_imgui PRIVATE -w)

if(VARNU_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
