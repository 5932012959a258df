# The linker. About forty executables (the program, the meter, every test
# folder, the fuzz replays) each link the same large static libraries; GNU
# ld spends about 7 CPU seconds on each, lld (Debian package lld, installed
# by scripts/setup.sh) about 2. lld is used when the compiler can link with
# it; without it the build links with the default linker as before.
# -DBREVANE_LLD=OFF keeps the default linker.
option(BREVANE_LLD "Link with lld when it is installed" ON)
if(BREVANE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" BREVANE_HAVE_LLD)
  if(BREVANE_HAVE_LLD)
    add_link_options("-fuse-ld=lld")
  else()
    message(STATUS "lld not found: linking with the default linker")
  endif()
endif()
