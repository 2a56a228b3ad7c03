# Debian's build flags (dpkg-buildflags with every hardening feature), so that every build,
# and so what `cmake --install` and `cpack` take from it, is hardened as a Debian package is:
# fortified functions, the strong stack protector, read-only relocations bound at start.
# Not in sanitizer and fuzz builds, which bring their own instrumentation.
option(GRANOLUX_DPKG_BUILDFLAGS "Compile and link with the flags of dpkg-buildflags" ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  # Fortified functions need an optimising build.
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_program(GRANOLUX_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
if(GRANOLUX_DPKG_BUILDFLAGS AND GRANOLUX_SANITIZE STREQUAL "" AND GRANOLUX_DPKG_BUILDFLAGS_PROGRAM)
  foreach(_var IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${GRANOLUX_DPKG_BUILDFLAGS_PROGRAM} --get ${_var}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${_var} failed")
    endif()
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    # Optimisation and debug information are the build type's; a prefix map would change the
    # source paths that tests find their data by.
    list(FILTER _flags EXCLUDE REGEX "^-(O.*|g.*)$|^-f(file|debug|macro)-prefix-map=")
    set(GRANOLUX_DPKG_${_var} ${_flags})
  endforeach()
  foreach(_flag IN LISTS GRANOLUX_DPKG_CPPFLAGS)
    if(_flag MATCHES "^-D_FORTIFY_SOURCE")
      # Only where the compiler optimises (it warns otherwise, an error with -Werror).
      add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${_flag}>")
    else()
      add_compile_options(${_flag})
    endif()
  endforeach()
  add_compile_options(${GRANOLUX_DPKG_CXXFLAGS})
  add_link_options(${GRANOLUX_DPKG_LDFLAGS})
  message(STATUS "dpkg-buildflags: ${GRANOLUX_DPKG_CPPFLAGS} ${GRANOLUX_DPKG_CXXFLAGS} ${GRANOLUX_DPKG_LDFLAGS}")
endif()
