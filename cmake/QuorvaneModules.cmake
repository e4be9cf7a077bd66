# quorvane_module(NAME SOURCES a.cc b.cc DEPS other_lib ...)
# One static library per folder; headers are included as "module/header.h" from src/.
function(quorvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quorvane_${name} STATIC ${M_SOURCES})
  target_include_directories(quorvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quorvane_${name} PUBLIC ${M_DEPS})
endfunction()

# quorvane_test(NAME SOURCES x_test.cc DEPS lib ...): one GoogleTest executable under CTest.
function(quorvane_test name)
  if(NOT QUORVANE_TESTS)
    return()
  endif()
  # COST: a rough share of the suite's time, so CTest starts the slow executables first.
  cmake_parse_arguments(T "" "COST" "SOURCES;DEPS" ${ARGN})
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The header-only test helpers (tests/support/test_files.h) serve every module's tests.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(QUORVANE_TEST_SHARDS GREATER 0)
    # Each executable's tests run in a few processes (GoogleTest's sharding) instead of one
    # process a test: a sanitizer build spends about half a second starting each process, which
    # over a thousand tests came to minutes. The time limit still only guards against a hang.
    math(EXPR last "${QUORVANE_TEST_SHARDS} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${name}.shard${index} COMMAND ${name})
      set_tests_properties(${name}.shard${index} PROPERTIES TIMEOUT 900 COST ${T_COST} ENVIRONMENT
        "GTEST_TOTAL_SHARDS=${QUORVANE_TEST_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    # The time limit guards against a hang; the install-kill sweep of the add-on harness needs
    # about 100 s on two cores under the sanitizers.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 COST ${T_COST})
  endif()
endfunction()

# quorvane_folder(NAME DEPS ... [TEST_DEPS ...]): the library is every .cc in the folder but the
# tests; the tests (*_test.cc) form one executable, quorvane_NAME_test.
function(quorvane_folder name)
  cmake_parse_arguments(F "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  set(lib_sources ${all_sources})
  if(test_sources)
    list(REMOVE_ITEM lib_sources ${test_sources})
  endif()
  if(NOT lib_sources)
    # A folder whose sources have not been written yet: headers only.
    add_library(quorvane_${name} INTERFACE)
    target_include_directories(quorvane_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quorvane_${name} INTERFACE ${F_DEPS})
    return()
  endif()
  quorvane_module(${name} SOURCES ${lib_sources} DEPS ${F_DEPS})
  if(test_sources)
    quorvane_test(quorvane_${name}_test SOURCES ${test_sources} DEPS quorvane_${name} ${F_TEST_DEPS})
  endif()
endfunction()
