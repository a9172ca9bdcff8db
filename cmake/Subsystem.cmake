# ks_subsystem(<folder> DEPS <targets...>)
# Builds every .cpp/.c file under <folder>/ into the static library ks_<folder>
# (an interface library while the folder has no sources yet). Headers are
# included by their path from the project root: #include "foundation/Log.h".
# A file named main.cpp is never part of a library. With KS_UNITY_LIBRARIES
# (CI's sanitizer and clang builds) the library compiles in unity batches.
function(ks_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${name}/*.cpp ${PROJECT_SOURCE_DIR}/${name}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(ks_${name} STATIC ${srcs})
    target_include_directories(ks_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(ks_${name} PUBLIC ${A_DEPS})
    if(KS_UNITY_LIBRARIES)
      ks_unity_batches(ks_${name})
    endif()
  else()
    add_library(ks_${name} INTERFACE)
    target_include_directories(ks_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(ks_${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# Compiles the target's sources in unity batches of eight: one compiler run
# parses the headers a batch's files share once. Under the sanitizers at -O1
# and in clang's -O0 build that is most of the work: the libraries compile in
# about 40 % of the CPU time of file by file (docs/design.md, "Build").
# The files of a batch share one anonymous namespace, so a file-scope name
# must be unique within its folder. GCC's -Wsubobject-linkage does not apply
# there: it takes a class defined in a batch's .cpp file for one defined in a
# header.
# The device code stays file by file: it calls back into the program
# (ksaio_sample_callback), and a batch holding it would make every program
# that links a batch-mate of it, the tests and fuzzers without that
# callback among them, need the callback too.
function(ks_unity_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "/native/device/")
  if(srcs)
    set_source_files_properties(${srcs} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
