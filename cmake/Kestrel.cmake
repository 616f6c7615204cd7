# kestrel_program(NAME SOURCES... LIBS ...): an executable that carries the CRC-32 trailer
# checked at start; the stamp is written right after linking.
function(kestrel_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND kestrel_stamp $<TARGET_FILE:${name}>
    COMMENT "Stamping ${name}")
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# kestrel_test(NAME SOURCES... LIBS ...): a GoogleTest executable registered with CTest.
function(kestrel_test name)
  if(NOT KESTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock kestrel_test_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "KESTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};KESTREL_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# kestrel_fuzzer(NAME SOURCES... LIBS ...): a libFuzzer target, built only with KESTREL_FUZZ.
function(kestrel_fuzzer name)
  if(NOT KESTREL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# kestrel_library(NAME LIBS ...): a static library of every .cpp in the current directory
# except *_test.cpp, *_fuzz.cpp, *_bench.cpp and main.cpp; each *_test.cpp becomes a test
# executable of its own that links the library.
function(kestrel_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|_fuzz|_bench|/main)\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(base ${test} NAME_WE)
    kestrel_test(${base} SOURCES ${test} LIBS ${name} ${ARG_TEST_LIBS})
  endforeach()
endfunction()
