# Builds for an older glibc than the build machine's, so that the release
# wheel installs on older systems: the host compiler compiles and links against
# the C library in ZANDREL_SYSROOT (scripts/make-sysroot.sh makes it and prints
# its path), and the compiler's own C++ runtime is linked in statically as in
# every build. Nothing here is specific to a target: every executable, shared
# library and module of the project, and CMake's own test programs, link the
# same way.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/sysroot-toolchain.cmake -DZANDREL_SYSROOT=<dir> ...
#
# (or ZANDREL_SYSROOT in the environment).
if(NOT ZANDREL_SYSROOT)
  set(ZANDREL_SYSROOT "$ENV{ZANDREL_SYSROOT}")
endif()
set(ZANDREL_SYSROOT "${ZANDREL_SYSROOT}" CACHE PATH "Folder holding the older glibc to build against")
# CMake's test projects read this file again and need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZANDREL_SYSROOT)
set(_zandrel_compat "${ZANDREL_SYSROOT}/glibc_compat.o")
if(NOT EXISTS "${ZANDREL_SYSROOT}/usr/include/stdio.h" OR NOT EXISTS "${_zandrel_compat}")
  message(FATAL_ERROR "ZANDREL_SYSROOT='${ZANDREL_SYSROOT}' is not a sysroot made by scripts/make-sysroot.sh")
endif()

# C headers from the sysroot; the C++ headers stay the compiler's own.
set(CMAKE_SYSROOT "${ZANDREL_SYSROOT}")

# The compiler looks in its own library folders (the host's glibc) before the
# sysroot's: the sysroot's come first on the command line, and -B makes its
# crti.o/crtn.o the ones linked.
file(GLOB _zandrel_crti "${ZANDREL_SYSROOT}/usr/lib/*/crti.o")
get_filename_component(_zandrel_multiarch "${_zandrel_crti}" DIRECTORY)
get_filename_component(_zandrel_multiarch "${_zandrel_multiarch}" NAME)
set(_zandrel_link "-B${ZANDREL_SYSROOT}/usr/lib/${_zandrel_multiarch}/ -L${ZANDREL_SYSROOT}/lib/${_zandrel_multiarch} -L${ZANDREL_SYSROOT}/usr/lib/${_zandrel_multiarch}")
foreach(_zandrel_kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${_zandrel_kind}_LINKER_FLAGS_INIT "${_zandrel_link}")
  # These seed the cache once; a build folder first configured with another
  # sysroot would keep linking against that one.
  if(DEFINED CACHE{CMAKE_${_zandrel_kind}_LINKER_FLAGS})
    string(FIND "${CMAKE_${_zandrel_kind}_LINKER_FLAGS}" "${_zandrel_link}" _zandrel_at)
    if(_zandrel_at EQUAL -1)
      message(FATAL_ERROR "this build folder was configured with another sysroot than ${ZANDREL_SYSROOT}: remove it")
    endif()
  endif()
endforeach()

# The static C++ runtime was compiled against the host's newer glibc:
# glibc_compat.o defines the few symbols it names that the older one lacks,
# and before glibc 2.34 the thread functions it calls live in libpthread.
set(CMAKE_CXX_STANDARD_LIBRARIES "${_zandrel_compat} -lpthread")
