# ks_subsystem(<folder> DEPS <targets...>)
# Builds every .cpp/.c file under <folder>/ into the static library ks_<folder>
# (an interface library while the folder has no sources yet). Headers are
# included by their path from the project root: #include "foundation/Log.h".
# A file named main.cpp is never part of a library.
function(ks_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${name}/*.cpp ${PROJECT_SOURCE_DIR}/${name}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(ks_${name} STATIC ${srcs})
    target_include_directories(ks_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(ks_${name} PUBLIC ${A_DEPS})
  else()
    add_library(ks_${name} INTERFACE)
    target_include_directories(ks_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(ks_${name} INTERFACE ${A_DEPS})
  endif()
endfunction()
