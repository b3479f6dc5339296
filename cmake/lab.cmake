# Build helpers shared by every library and program.

option(LAB_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(LAB_TSAN "Build with ThreadSanitizer (the tsan preset, scripts/test --tsan)" OFF)
option(LAB_FUZZ "Build for libFuzzer (clang): coverage, AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

find_program(LAB_CCACHE ccache)
if(LAB_CCACHE)
  # The settings go on the launcher's command line: an environment variable
  # set here would reach the configure step only, not the compiles. The base
  # folder makes paths relative, so two clones share one cache.
  set(lab_ccache_launcher env
    "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" "${LAB_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${lab_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${lab_ccache_launcher})
endif()

# Warnings, the language standard and the sanitizers live on one target that
# everything links.
add_library(lab_options INTERFACE)
add_library(lab::options ALIAS lab_options)
target_compile_features(lab_options INTERFACE cxx_std_23)
target_compile_options(lab_options INTERFACE
  -Wall -Wextra -Wno-missing-field-initializers -Werror=unused-result -Werror=return-type
  # g++ 12 pairs Asio's recycled coroutine frames with the wrong allocator
  # when it inlines them and warns about a mismatch that is not there.
  -Wno-mismatched-new-delete)
target_include_directories(lab_options INTERFACE "${PROJECT_SOURCE_DIR}/libs")
# base/version.hpp: the project's version, made from project(VERSION).
configure_file("${PROJECT_SOURCE_DIR}/libs/base/version.hpp.in" "${PROJECT_BINARY_DIR}/generated/base/version.hpp" @ONLY)
target_include_directories(lab_options INTERFACE "${PROJECT_BINARY_DIR}/generated")
# lld links the test programs, each of which holds most of the hub, several
# times faster than ld.bfd.
find_program(LAB_LLD ld.lld)
if(LAB_LLD)
  target_link_options(lab_options INTERFACE -fuse-ld=lld)
endif()
# Every test program links most of the hub, so what each one carries adds up:
# thin archives list the objects instead of copying them a second time, and
# the linker compresses the debug information it writes.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
target_link_options(lab_options INTERFACE -Wl,--compress-debug-sections=zlib)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # libstdc++ 12 offers <expected> only when __cpp_concepts says C++20
  # concepts in full; clang before 19 implements what <expected> needs but
  # still announces 201907.
  target_compile_options(lab_options INTERFACE -U__cpp_concepts -D__cpp_concepts=202002L)
endif()
if(LAB_FUZZ)
  target_compile_options(lab_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(lab_options INTERFACE -fsanitize=address,undefined)
elseif(LAB_TSAN)
  target_compile_options(lab_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ warns in every file that includes Asio: its fenced blocks call
    # std::atomic_thread_fence, which ThreadSanitizer does not model. The
    # hand-overs they order also pass through the scheduler's mutex, which it
    # does, so the warning tells nothing about our code.
    target_compile_options(lab_options INTERFACE -Wno-tsan)
  endif()
  target_link_options(lab_options INTERFACE -fsanitize=thread)
elseif(LAB_SANITIZE)
  target_compile_options(lab_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # The sanitizers' records of every checked place are pointers in writable
  # data; in a position-independent program each one is a relocation that
  # doubles its size on disk and is applied at every start.
  target_link_options(lab_options INTERFACE -fsanitize=address,undefined -no-pie)
endif()

include(GoogleTest)

# lab_add_library(name SOURCES ... DEPS ... TESTS ... TEST_DEPS ...)
# makes lab_<name>, its alias lab::<name> and, when TESTS are given,
# lab_<name>_tests registered with CTest.
function(lab_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  set(target lab_${name})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC lab::options ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE lab::options ${ARG_DEPS})
  endif()
  add_library(lab::${name} ALIAS ${target})
  if(ARG_TESTS AND BUILD_TESTING)
    lab_add_test(${name}_tests SOURCES ${ARG_TESTS} DEPS ${target} ${ARG_TEST_DEPS})
  endif()
endfunction()

# lab_add_test(name SOURCES ... DEPS ...) makes one GoogleTest binary
# lab_<name> and registers its tests with CTest.
function(lab_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target lab_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE lab::options ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# lab_beast_pch(target [files...]) gives a target's files that include Beast
# the precompiled Beast and Asio headers of lab_beast_pch (libs/asio), made
# once for the whole build. With files named, the target's other files go
# without (loading the header costs more than a file that never includes
# Beast saves).
function(lab_beast_pch target)
  target_precompile_headers(${target} REUSE_FROM lab_beast_pch)
  if(ARGN)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(NOT source IN_LIST ARGN)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endif()
endfunction()

# lab_add_program(name SOURCES ... DEPS ...)
function(lab_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE lab::options ${ARG_DEPS})
endfunction()
