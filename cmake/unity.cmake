# Unity builds: each library and each test folder is compiled in batches of
# a few units, one translation unit per batch. The units of a layer include
# the same heavy headers (nlohmann json, the standard library, GoogleTest),
# and every unit instantiates and optimises the same json and container
# templates again; a batch does that once. The libraries and tests compile
# in about half the CPU time they take unit by unit.
#
# A batch is one translation unit, so what a .cpp file keeps to itself
# (anonymous namespaces, static functions, file-scope constants) must not
# share a name with the same kind of thing in another file of its folder:
# give such helpers names of their own, or share one copy through a header.
# Units with compile options of their own (cmake/debuginfo.cmake) are left
# out of the batches by CMake and compile alone.
#
# -DBREVANE_UNITY=OFF compiles every unit alone (as an editor's compile
# database expects, or to find which file of a batch a fault is in).
#
# Test folders take larger batches. A test unit compiles without optimisation,
# so most of its time goes into parsing the program's headers and
# instantiating and emitting the same templates (GoogleTest's, json's, the
# test servers' Asio code) that every other unit of its folder emits again;
# two batches of four merged into one of eight take about a third less CPU
# time. That is what a build on two cores waits for; the libraries are
# optimised, and their time goes into their own functions.
option(BREVANE_UNITY "Compile libraries and tests in batches of units" ON)
set(BREVANE_UNITY_BATCH 4 CACHE STRING "Units per batch of a unity build")
set(BREVANE_TEST_UNITY_BATCH 8 CACHE STRING "Units per batch of a test folder's unity build")

# brevane_unity(<targets...> [BATCH <n>]): batch these targets' units, n to
# a batch (BREVANE_UNITY_BATCH by default).
function(brevane_unity)
  if(NOT BREVANE_UNITY)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "BATCH" "")
  set(batch ${BREVANE_UNITY_BATCH})
  if(arg_BATCH)
    set(batch ${arg_BATCH})
  endif()
  foreach(t IN LISTS arg_UNPARSED_ARGUMENTS)
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # GCC warns when a type of an included file holds a type of an anonymous
    # namespace (a header that would break the one-definition rule); in a
    # batch every .cpp file is an included file, and none is included twice.
    target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endforeach()
endfunction()
