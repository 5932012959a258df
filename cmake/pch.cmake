# Precompiled headers. nlohmann json and the standard library headers are
# included by nearly every file and cost seconds per translation unit to
# parse; they are compiled once here and reused by every target through
# brevane_use_pch(<target>). Tests reuse a second one that adds GoogleTest.
#
# Reuse needs the same compile flags as the header's own target: every
# target gets the project-wide flags only (standard, build type), so keep
# per-target flags that change code generation (-fPIC, -O levels, -std) off
# the targets that call brevane_use_pch. Definitions of our own (-DBREVANE_*)
# are fine: the precompiled headers test none of them.
#
# ccache caches both the header's compile and the files that use it, given
# sloppiness pch_defines,time_macros (set on the launcher in the top
# CMakeLists.txt). -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without.

set(brevane_pch_headers
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map>
  <utility> <vector>
  <nlohmann/json.hpp>)

file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/pch/pch_anchor.cpp"
  CONTENT "// The translation unit the shared precompiled headers are built with.\n")

add_library(brevane_pch OBJECT "${CMAKE_BINARY_DIR}/pch/pch_anchor.cpp")
target_link_libraries(brevane_pch PRIVATE nlohmann_json::nlohmann_json)
target_precompile_headers(brevane_pch PRIVATE ${brevane_pch_headers})

# The tests' own code (test bodies, fixtures, test servers) is compiled
# without optimisation: GoogleTest's macros expand every assertion into code
# GCC spends most of a test unit's time optimising, and a test folder
# compiles in under half the time at -O0 (a batch of four with the
# precompiled header: 18 s at -O2, 8 s at -O0). The code under test is the
# libraries', which keep the build type's level. The tests' precompiled
# header is built at the same level, as its reuse needs. Set
# -DBREVANE_TEST_OPTIMIZATION= (empty) for the build type's level.
set(BREVANE_TEST_OPTIMIZATION "-O0" CACHE STRING "Optimisation option for the tests' own code")

if(BREVANE_TESTS)
  add_library(brevane_test_pch OBJECT "${CMAKE_BINARY_DIR}/pch/pch_anchor.cpp")
  target_link_libraries(brevane_test_pch PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  target_compile_options(brevane_test_pch PRIVATE ${BREVANE_TEST_OPTIMIZATION})
  target_precompile_headers(brevane_test_pch PRIVATE ${brevane_pch_headers}
    <gtest/gtest.h> <gmock/gmock.h>)
endif()

# brevane_use_pch(<target> [TEST]): compile <target> with the shared
# precompiled headers (TEST: the ones with GoogleTest, and the tests'
# optimisation level).
function(brevane_use_pch target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TEST" "" "")
  if(arg_TEST)
    target_compile_options(${target} PRIVATE ${BREVANE_TEST_OPTIMIZATION})
    target_precompile_headers(${target} REUSE_FROM brevane_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM brevane_pch)
  endif()
endfunction()
