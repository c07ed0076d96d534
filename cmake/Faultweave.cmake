# Helpers shared by every area.

# fw_add_area(<target> DIR <dir under engine/> [DEPS ...])
# One static library per area folder; its sources are the .cpp files in the folder and below.
function(fw_add_area target)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/${A_DIR}/*.cpp)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${A_DEPS})
endfunction()

# fw_add_tests(<name> [CONCURRENCY] [LIBS ...] [LABELS ...] [SOURCES ...])
# One GoogleTest executable per test folder; by default every *_test.cpp in the folder.
# CONCURRENCY adds the label "concurrency": the executable starts threads or serves several
# clients at once, so CI runs it under ThreadSanitizer (ctest --preset tsan).
function(fw_add_tests name)
  cmake_parse_arguments(A "CONCURRENCY" "" "LIBS;LABELS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(A_CONCURRENCY)
    list(APPEND A_LABELS concurrency)
  endif()
  add_executable(${name} ${A_SOURCES})
  # Executables that start threads or drive the real programs; the target fw_threaded_tests
  # builds only these (and the programs), for sanitizer runs on small machines.
  if("concurrency" IN_LIST A_LABELS OR "e2e" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY FW_THREADED_TESTS ${name})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} fw_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    FW_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    FW_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    FW_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  # gtest_discover_tests hands its PROPERTIES through several unquoted expansions, which split a
  # list of labels apart; the labels are set instead by a test file read after the discovered
  # tests, over the list of names discovery leaves in <name>_TESTS.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_file}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

# fw_add_fuzzer(<name> SOURCE <file> LIBS ...)
function(fw_add_fuzzer name)
  cmake_parse_arguments(A "" "SOURCE" "LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCE})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# fw_add_bench(<name> SOURCES ... LIBS ...)
function(fw_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE FW_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# fw_add_fuzzers_in_dir(LIBS ...): every <stem>_fuzz.cpp in the current folder becomes fuzz_<stem>.
function(fw_add_fuzzers_in_dir)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" stem ${stem})
    fw_add_fuzzer(fuzz_${stem} SOURCE ${src} LIBS ${A_LIBS})
  endforeach()
endfunction()

# fw_add_benches_in_dir(LIBS ...): every <stem>_bench.cpp in the current folder becomes bench_<stem>.
function(fw_add_benches_in_dir)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_bench$" "" stem ${stem})
    fw_add_bench(bench_${stem} SOURCES ${src} LIBS ${A_LIBS})
  endforeach()
endfunction()
