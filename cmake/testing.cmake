# Tests sit beside the code they test as *_test.cpp. Each folder that holds
# tests becomes one test executable, so adding a test file needs no CMake edit.
if(BREVANE_TESTS)
  enable_testing()
  include(GoogleTest)
endif()

# brevane_folder_tests(<root> <prefix> <libs...>): one executable per folder of
# <root> holding *_test.cpp files, linked with <libs>.
function(brevane_folder_tests root prefix)
  if(NOT BREVANE_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${root}/*_test.cpp")
  set(dirs "")
  foreach(t IN LISTS tests)
    get_filename_component(d "${t}" DIRECTORY)
    list(APPEND dirs "${d}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d IN LISTS dirs)
    file(GLOB srcs CONFIGURE_DEPENDS "${d}/*_test.cpp" "${d}/test_support/*.cpp")
    file(RELATIVE_PATH rel "${root}" "${d}")
    string(REPLACE "/" "_" name "${rel}")
    if(name STREQUAL "")
      set(name "root")
    endif()
    set(exe "${prefix}_${name}_tests")
    add_executable(${exe} ${srcs})
    target_link_libraries(${exe} PRIVATE ${ARGN} GTest::gtest_main GTest::gmock)
    brevane_use_pch(${exe} TEST)
    brevane_unity(${exe} BATCH ${BREVANE_TEST_UNITY_BATCH})
    target_compile_definitions(${exe} PRIVATE
      BREVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      BREVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # A folder whose tests need peers started once for the whole run (a
    # database cluster, an SSH server) names them in test_support/peers.cmake:
    # it adds their set-up and clean-up tests and sets folder_test_properties
    # (single-valued properties) for the folder's tests.
    set(folder_test_properties "")
    if(EXISTS "${d}/test_support/peers.cmake")
      include("${d}/test_support/peers.cmake")
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${folder_test_properties}
      ENVIRONMENT "BREVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};BREVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()
