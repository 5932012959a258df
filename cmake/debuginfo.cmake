# Line-table debug information for the coroutine-heavy Asio/Beast units.
#
# In RelWithDebInfo, full debug information (-g) doubles the compile time of
# a unit that instantiates Beast's composed operations inside coroutines:
# GCC's variable tracking over the huge optimised coroutine bodies is most of
# the work, and the locals it describes are mostly optimised away anyway.
# -g1 keeps what a crash or a profile needs (function names, file and line
# of every frame) and drops the description of locals and types; Debug
# builds keep full -g. Not for targets that use the precompiled headers,
# which were built with -g.
function(brevane_line_debug_info)
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-g1>")
endfunction()
