# Helpers that give every component the same warnings, include root and output folders.

add_library(tul_warnings INTERFACE)
target_compile_options(tul_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wformat=2
    -Wimplicit-fallthrough -Wmissing-declarations -Wundef
    $<$<BOOL:${TUL_WERROR}>:-Werror>)

set(TUL_FUZZ_MAIN ${CMAKE_CURRENT_LIST_DIR}/../fuzz/replay_main.cpp)

# tul_add_library(name [SHARED] [MODULE] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Headers are included from the repository root ("common/io/gbuffer.h").
function(tul_add_library name)
  cmake_parse_arguments(A "SHARED;MODULE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  elseif(A_MODULE)
    add_library(${name} MODULE ${A_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "")
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE tul_warnings ${A_PRIVATE_DEPS})
endfunction()

# tul_add_executable(name SOURCES ... [DEPS ...]): a program of the suite, placed in build/bin.
function(tul_add_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE tul_warnings ${A_DEPS})
endfunction()

# tul_add_test(name SOURCES ... [DEPS ...] [NO_MAIN] [ENVIRONMENT ...] [TIMEOUT s])
# One GoogleTest program; every TEST becomes a CTest case. TUL_SOURCE_DIR and TUL_BINARY_DIR are
# defined so tests find fixtures in the repository and programs in build/bin.
function(tul_add_test name)
  cmake_parse_arguments(A "NO_MAIN" "TIMEOUT" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
      TUL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TUL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(A_NO_MAIN)
    target_link_libraries(${name} PRIVATE tul_warnings GTest::gtest GTest::gmock ${A_DEPS})
  else()
    target_link_libraries(${name} PRIVATE tul_warnings GTest::gtest_main GTest::gmock ${A_DEPS})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${A_ENVIRONMENT}")
endfunction()

# tul_add_bench(name SOURCES ... [DEPS ...]): a Google Benchmark program in build/bench.
function(tul_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE tul_warnings benchmark::benchmark_main ${A_DEPS})
endfunction()

# tul_add_fuzz(name SOURCES ... [DEPS ...] [CORPUS dir])
# With TUL_LIBFUZZER (clang) this is a libFuzzer target; otherwise a program that replays files.
# Either way the committed corpus (seeds and every input a fuzzer ever crashed on) runs as a test.
function(tul_add_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(TUL_LIBFUZZER)
    # The asan preset compiles everything with coverage (-fsanitize=fuzzer-no-link), so the fuzzer is
    # guided through the libraries a target links, not only through the target's own file.
    add_executable(${name} ${A_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${A_SOURCES} ${TUL_FUZZ_MAIN})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE tul_warnings ${A_DEPS})
  # The fuzzer entry point is declared by libFuzzer, not by a header of ours. Source options come after
  # the target's warning options, so this one wins.
  set_source_files_properties(${A_SOURCES} PROPERTIES COMPILE_OPTIONS -Wno-missing-declarations)
  if(NOT A_CORPUS)
    set(A_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY TUL_FUZZ_TARGETS "${name}=${A_CORPUS}")
  if(TUL_BUILD_TESTS AND EXISTS ${A_CORPUS})
    if(TUL_LIBFUZZER)
      add_test(NAME ${name}.corpus COMMAND ${name} -runs=0 ${A_CORPUS})
    else()
      add_test(NAME ${name}.corpus COMMAND ${name} ${A_CORPUS})
    endif()
    set_tests_properties(${name}.corpus PROPERTIES TIMEOUT 300)
  endif()
endfunction()
