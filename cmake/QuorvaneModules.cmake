# quorvane_module(NAME SOURCES a.cc b.cc DEPS other_lib ...)
# One static library per folder; headers are included as "module/header.h" from src/.
function(quorvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quorvane_${name} STATIC ${M_SOURCES})
  target_include_directories(quorvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quorvane_${name} PUBLIC ${M_DEPS})
endfunction()

# With ccache as the compiler launcher, the targets that build or use the precompiled header run it
# with the two sloppiness settings it needs to cache them: it cannot see which macros or time
# macros the header's compiled form used. Other targets keep the settings they had.
function(quorvane_pch_launcher target)
  if(QUORVANE_PCH_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${QUORVANE_PCH_LAUNCHER}")
  endif()
endfunction()

# quorvane_test_pch(): the one precompiled header every test executable includes, compiled once
# per build in a target of its own and reused by each executable. Reuse needs the same compiler
# flags on both sides: the target takes the test executables' definitions, include folders and
# libraries that bring definitions (quorvane_base, GoogleTest); a definition only some executables
# add (the harness tests' program paths) is fine as long as the header never names it.
function(quorvane_test_pch)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 launcher)
    get_filename_component(launcher_name "${launcher}" NAME)
    if(launcher_name MATCHES "^ccache")
      execute_process(COMMAND ${launcher} --get-config sloppiness
        OUTPUT_VARIABLE sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(DEFINED ENV{CCACHE_SLOPPINESS})
        set(sloppiness "$ENV{CCACHE_SLOPPINESS}")
      endif()
      string(REPLACE " " "" sloppiness "${sloppiness}")
      string(REPLACE "," ";" sloppiness "${sloppiness}")
      list(APPEND sloppiness pch_defines time_macros)
      list(REMOVE_ITEM sloppiness "")
      list(REMOVE_DUPLICATES sloppiness)
      list(JOIN sloppiness "," sloppiness)
      set(QUORVANE_PCH_LAUNCHER ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=${sloppiness}"
        ${CMAKE_CXX_COMPILER_LAUNCHER})
      set(QUORVANE_PCH_LAUNCHER "${QUORVANE_PCH_LAUNCHER}" PARENT_SCOPE)
    endif()
  endif()
  set(source ${PROJECT_BINARY_DIR}/quorvane_test_pch.cc)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The target that compiles the tests' precompiled header.\n")
  add_library(quorvane_test_pch OBJECT ${source})
  target_link_libraries(quorvane_test_pch PRIVATE quorvane_base GTest::gtest GTest::gmock)
  target_compile_definitions(quorvane_test_pch PRIVATE QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_include_directories(quorvane_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_precompile_headers(quorvane_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_pch.h)
  quorvane_pch_launcher(quorvane_test_pch)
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
  if(TARGET quorvane_test_pch)
    target_precompile_headers(${name} REUSE_FROM quorvane_test_pch)
    quorvane_pch_launcher(${name})
  endif()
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
