# Debug information of RelWithDebInfo builds: line tables (-g1).
#
# Full debug information (-g) describes every local and every type of every
# instantiated template; with Asio, Beast and nlohmann json that description
# is most of what the compiler, the assembler and the linker handle (a test
# of the browser shell compiles in two thirds of the time with -g1), and in
# optimised code the locals it describes are mostly gone anyway. -g1 keeps
# what a backtrace, a profile or a crash report needs: the function, file
# and line of every frame, inlined frames included. A debugger that should
# show locals and types wants a Debug build, which keeps full -g, or
# -DBREVANE_FULL_DEBUG_INFO=ON, which gives RelWithDebInfo its full -g back
# (all but the units named by brevane_line_debug_info below).
#
# Set as a compile option rather than in CMAKE_CXX_FLAGS_RELWITHDEBINFO, so a
# build folder configured before keeps its cache and still gets it; every
# target, the precompiled headers' own included, gets the same level, as
# their reuse needs.
option(BREVANE_FULL_DEBUG_INFO "RelWithDebInfo with full -g instead of line tables" OFF)
# -DBREVANE_LINE_TABLES=OFF: RelWithDebInfo without any debug information
# (-g0), the same optimised code. CI sets it (.ci/run): nothing there reads
# the line tables (no debugger, no symbolised backtrace; crash reports name
# functions from the symbol table, which stays), and emitting them was about
# a tenth of the compile of the test folders and the Asio units.
option(BREVANE_LINE_TABLES "RelWithDebInfo with line tables (off: no debug information)" ON)
if(NOT BREVANE_LINE_TABLES)
  add_compile_options("$<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>:-g0>")
elseif(NOT BREVANE_FULL_DEBUG_INFO)
  add_compile_options("$<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>:-g1>")
endif()

# brevane_line_debug_info(<sources...>): line tables for these units even
# with BREVANE_FULL_DEBUG_INFO, for the coroutine-heavy Asio/Beast units.
# There full -g doubles the compile time: GCC's variable tracking over the
# huge optimised coroutine bodies is most of the work. A precompiled header
# is built at its target's level, so with full -g these units skip theirs.
function(brevane_line_debug_info)
  if(NOT BREVANE_LINE_TABLES)
    return()
  endif()
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-g1>")
  if(BREVANE_FULL_DEBUG_INFO)
    set_property(SOURCE ${ARGN} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
