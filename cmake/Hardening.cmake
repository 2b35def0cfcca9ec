# Debian's hardening for the optimised builds (the release that `make package` makes and
# lintian checks): fortified functions, stack protector, relro and bindnow, as
# dpkg-buildflags gives them where dpkg is installed (hardening=+all: bindnow is not among
# its defaults). Elsewhere the build goes on without them. The sanitizer, fuzz and Debug
# builds keep their own flags: dpkg-buildflags' -O2 would undo -O0, and the sanitizers
# bring their own checks.
option(VAPI_HARDEN "Build with dpkg-buildflags' hardening flags where dpkg-buildflags is installed" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(VAPI_HARDENED OFF)
if(VAPI_HARDEN AND DPKG_BUILDFLAGS AND NOT VAPI_SANITIZE AND NOT VAPI_TSAN AND NOT VAPI_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(WARNING "dpkg-buildflags --get ${kind} failed: building without Debian's hardening flags")
      break()
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
    if(kind STREQUAL "LDFLAGS")
      set(VAPI_HARDENED ON)
    endif()
  endforeach()
  message(STATUS "Hardening flags from dpkg-buildflags")
endif()
