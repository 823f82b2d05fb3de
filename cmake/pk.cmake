# pk_subsystem(NAME [DEPS ...] [PRIVATE_DEPS ...] [EXCLUDE files...] [FIRST files...]): a static library of
# every .cpp in src/NAME. A subsystem names only subsystems below it (scripts/check-layers).
# Libraries holding self-registering objects are linked whole (see pk_link_whole).
# FIRST files come first in the library (the others in name order), so that ninja, which starts
# jobs in the order of build.ninja, starts them first: for long compiles of files without static
# initialisers (their place in the archive then changes no initialisation order).
function(pk_subsystem name)
  cmake_parse_arguments(PK "" "" "DEPS;PRIVATE_DEPS;EXCLUDE;FIRST" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(x ${PK_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  set(first)
  foreach(x ${PK_FIRST})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
    list(APPEND first ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  list(PREPEND srcs ${first})
  if(NOT srcs)
    # Headers only so far.
    add_library(pk_${name} INTERFACE)
    target_include_directories(pk_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(pk_${name} INTERFACE ${PK_DEPS} ${PK_PRIVATE_DEPS})
    return()
  endif()
  add_library(pk_${name} STATIC ${srcs})
  target_include_directories(pk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(pk_${name} PUBLIC ${PK_DEPS} PRIVATE ${PK_PRIVATE_DEPS})
endfunction()

# pk_test_suite(NAME LIBS...): one GoogleTest program of every .cpp in tests/NAME; suites that
# parse or compile sheets get the operations library whole (pk_link_ops_if_compiling).
function(pk_test_suite name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(PK_SANITIZE)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/support/leak_check.cpp)
  endif()
  add_executable(test_${name} ${srcs})
  # Unity builds (PK_UNITY_TESTS, on in the sanitizer configurations): the suite's files are
  # compiled several to a unit, so that what they include is parsed and its templates instantiated
  # once a unit. What a test writer must know:
  #  - the files of one unit are one translation unit: two files of a suite that define the same name
  #    at file scope (anonymous namespaces and static functions included) or a macro fail to build
  #    there. Put what several files share in a header of the suite's folder or of tests/support;
  #    name a file's own helpers for what they do. A file that cannot share a unit is compiled alone
  #    after set_source_files_properties(FILE PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON) before
  #    pk_test_suite in the suite's CMakeLists.txt.
  #  - a file's unit is the hash of its name modulo the suite's count of units, a power of two (about
  #    one unit for every six files): a new file joins one unit and moves no other file, and when the
  #    count doubles a unit only splits, so a clash always involves a file that was added or changed.
  #  - the release configuration compiles each file alone, which checks that it includes what it uses.
  if(PK_UNITY_TESTS)
    set(own)
    foreach(src ${srcs})
      get_source_file_property(alone ${src} SKIP_UNITY_BUILD_INCLUSION)
      get_filename_component(dir ${src} DIRECTORY)
      if(NOT alone AND dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
        list(APPEND own ${src})
      endif()
    endforeach()
    list(LENGTH own count)
    set(units 1)
    math(EXPR room "${units} * 2 * 6")
    while(count GREATER_EQUAL room)
      math(EXPR units "${units} * 2")
      math(EXPR room "${units} * 2 * 6")
    endwhile()
    foreach(src ${own})
      get_filename_component(file ${src} NAME)
      string(MD5 hash ${file})
      string(SUBSTRING ${hash} 0 7 hash)
      math(EXPR unit "0x${hash} % ${units}")
      set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${name}_${unit})
    endforeach()
    set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
  # The headers most of a suite's files include are compiled once for the suite.
  target_precompile_headers(test_${name} PRIVATE <gtest/gtest.h> <string> <vector> <cmath> <cstring> <sstream>
    <functional> <memory> ${PK_TEST_PCH_${name}})
  set(libs ${ARGN})
  list(REMOVE_ITEM libs pk_ops)
  target_link_libraries(test_${name} PRIVATE ${libs} GTest::gtest GTest::gtest_main)
  pk_link_ops_if_compiling(${name} test_${name} ${ARGN})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    PK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" PK_TEST_PYTHON="/usr/bin/python3")
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "PK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Further precompiled headers of the suites whose files mostly include them.
foreach(suite ops compiler search runtime)
  set(PK_TEST_PCH_${suite} [["support/sheet_harness.h"]])
endforeach()
foreach(suite doc formula sheet sim ui)
  set(PK_TEST_PCH_${suite} [["sheet/sheet.h"]])
endforeach()
set(PK_TEST_PCH_app [["support/live_window.h"]])
set(PK_TEST_PCH_remote [["remote/net_harness.h"]])
set(PK_TEST_PCH_robot [["robot/robot_support.h"]])

# pk_link_whole(TARGET LIBS...): links every object of LIBS into TARGET, so that objects found
# only through static registries, and the operations' table that lower layers refer to, are not
# dropped.
# A library already linked whole into TARGET is not linked again.
function(pk_link_whole target)
  get_target_property(done ${target} PK_LINKED_WHOLE)
  foreach(lib ${ARGN})
    if(done AND lib IN_LIST done)
      continue()
    endif()
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    set_property(TARGET ${target} APPEND PROPERTY PK_LINKED_WHOLE ${lib})
  endforeach()
endfunction()

# Test suites below the formula language: they link no parser or compiler, which reach the
# operations' table (compiler/op_table.h) that the operations library defines. Every other suite
# links that library whole.
set(PK_SUITES_BELOW_FORMULA base remote optimiser geom render data)

# pk_link_ops_if_compiling(SUITE TARGET LIBS...): links pk_ops whole into TARGET unless the suite is
# below the formula language and LIBS name none of pk_formula, pk_runtime, pk_compiler or pk_ops.
function(pk_link_ops_if_compiling suite target)
  set(compiles TRUE)
  if(suite IN_LIST PK_SUITES_BELOW_FORMULA)
    set(compiles FALSE)
  endif()
  foreach(lib ${ARGN})
    if(lib STREQUAL "pk_formula" OR lib STREQUAL "pk_runtime" OR lib STREQUAL "pk_compiler" OR lib STREQUAL "pk_ops")
      set(compiles TRUE)
    endif()
  endforeach()
  if(compiles AND TARGET pk_ops)
    pk_link_whole(${target} pk_ops)
  endif()
endfunction()

# pk_library_soname(VAR LIBRARY): the SONAME of a shared library file (the name dlopen is given for
# libraries opened on first use), else its file name.
function(pk_library_soname var lib)
  get_filename_component(real ${lib} REALPATH)
  execute_process(COMMAND objdump -p ${real} OUTPUT_VARIABLE dump ERROR_QUIET)
  if(dump MATCHES "SONAME +([^ \n]+)")
    set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    get_filename_component(name ${real} NAME)
    set(${var} ${name} PARENT_SCOPE)
  endif()
endfunction()
