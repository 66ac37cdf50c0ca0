# varnu_library(<name> DEPS <targets...> [EXCLUDE <regex>])
# Builds the static library varnu_<name> from every .cpp in the calling folder and its
# subfolders, leaving out the files whose path matches EXCLUDE. The project root is the include
# root, so headers are included as "core/logger.h", "formats/textures/blp_loader.h".
function(varnu_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    # A layer whose first code has not arrived yet still links, as nothing.
    add_library(varnu_${name} INTERFACE)
    target_include_directories(varnu_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(varnu_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(varnu_${name} STATIC ${sources})
  target_include_directories(varnu_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(varnu_${name} PUBLIC ${ARG_DEPS})
endfunction()
