# CI builds the same sources six ways in a fresh clone on every run: with OLM_CCACHE (or OLM_CCACHE=ON
# in the environment, which reaches every build a script starts) they compile through ccache. The
# clone's folder changes from run to run, so paths are hashed relative to the sources; a compile
# whose own arguments name this clone's folder (the tests' source path) misses.
set(_olm_ccache_default OFF)
if("$ENV{OLM_CCACHE}" STREQUAL "ON")
  set(_olm_ccache_default ON)
endif()
option(OLM_CCACHE "Compile through ccache" ${_olm_ccache_default})
if(OLM_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(OLM_CCACHE_PROGRAM ccache)
  if(OLM_CCACHE_PROGRAM)
    get_filename_component(_olm_sources "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${_olm_sources} CCACHE_NOHASHDIR=true ${OLM_CCACHE_PROGRAM})
  endif()
endif()
