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
option(BREVANE_UNITY "Compile libraries and tests in batches of units" ON)
set(BREVANE_UNITY_BATCH 4 CACHE STRING "Units per batch of a unity build")

# brevane_unity(<targets...>): batch these targets' units.
function(brevane_unity)
  if(NOT BREVANE_UNITY)
    return()
  endif()
  foreach(t IN LISTS ARGN)
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${BREVANE_UNITY_BATCH})
    # GCC warns when a type of an included file holds a type of an anonymous
    # namespace (a header that would break the one-definition rule); in a
    # batch every .cpp file is an included file, and none is included twice.
    target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endforeach()
endfunction()
