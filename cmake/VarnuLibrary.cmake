# varnu_library(<name> DEPS <targets...>)
# Builds the static library varnu_<name> from every .cpp in the calling folder. The project root
# is the include root, so headers are included as "core/logger.h", "formats/blp_loader.h".
function(varnu_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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
