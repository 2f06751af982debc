# Every compiler setting of the project lives here; folders set no flags.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Debug CACHE STRING "Build type" FORCE)
endif()

add_compile_options(-Wall -Wextra)

option(TESSELINK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TESSELINK_TSAN "Build with ThreadSanitizer" OFF)
if(TESSELINK_SANITIZE AND TESSELINK_TSAN)
  message(FATAL_ERROR "TESSELINK_SANITIZE and TESSELINK_TSAN exclude each other")
endif()
if(TESSELINK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TESSELINK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Line tables are all a sanitizer's or a fuzzer's report needs, and full debug
# information made the three builds of a test run (fuzz, ASan, TSan) outgrow a
# machine's free disk; full stays the default elsewhere, for the debugger.
if(TESSELINK_SANITIZE OR TESSELINK_TSAN OR TESSELINK_BUILD_FUZZ)
  set(tesselink_debug_info_default lines)
else()
  set(tesselink_debug_info_default full)
endif()
set(TESSELINK_DEBUG_INFO ${tesselink_debug_info_default} CACHE STRING
    "Debug information in debug builds: full or lines (line tables only)")
set_property(CACHE TESSELINK_DEBUG_INFO PROPERTY STRINGS full lines)
if(TESSELINK_DEBUG_INFO STREQUAL "lines")
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
elseif(NOT TESSELINK_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "TESSELINK_DEBUG_INFO is full or lines, not ${TESSELINK_DEBUG_INFO}")
endif()

# Thin archives name their members instead of copying them: every library's
# objects are on disk once, not twice. The archives are only linked here.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# lld links the large sanitizer binaries (the test binaries, every fuzzer) several
# times faster than the default linker, which is most of a rebuild from the cache.
option(TESSELINK_LLD "Link with lld when the compiler can use it" ON)
if(TESSELINK_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" TESSELINK_HAVE_LLD)
  if(TESSELINK_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

find_package(Threads REQUIRED)

# tesselink_add_tests(<folder> <sources...>): one GoogleTest binary per folder.
function(tesselink_add_tests folder)
  if(NOT TESSELINK_BUILD_TESTS)
    return()
  endif()
  set(target tesselink_${folder}_tests)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads
                        Tesselink::TestSupport)
  # The folder's name labels its cases, so that a run can pick folders (ctest -L).
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TESSELINK_BUILD_DIR=${CMAKE_BINARY_DIR}"
                                  LABELS ${folder})
endfunction()

# The fuzz build instruments every library for coverage and memory errors, and
# stops at the first undefined behaviour so that a fuzzer run fails on it.
if(TESSELINK_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
