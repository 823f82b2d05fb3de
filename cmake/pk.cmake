# pk_subsystem(NAME [DEPS ...] [PRIVATE_DEPS ...] [EXCLUDE files...]): a static library of every .cpp in src/NAME.
# Subsystems that call each other (formula and sheet) may name each other: CMake links the cycle.
# Libraries holding self-registering objects are linked whole (see pk_link_whole).
function(pk_subsystem name)
  cmake_parse_arguments(PK "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(x ${PK_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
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

# pk_test_suite(NAME LIBS...): one GoogleTest program of every .cpp in tests/NAME.
function(pk_test_suite name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    PK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" PK_TEST_PYTHON="/usr/bin/python3")
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "PK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# pk_link_whole(TARGET LIBS...): links every object of LIBS into TARGET, so that objects found
# only through static registries or link-time overrides (usage texts) are not dropped.
function(pk_link_whole target)
  foreach(lib ${ARGN})
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()
