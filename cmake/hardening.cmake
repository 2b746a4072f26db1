# The distribution's hardening, for the Release builds that are installed and packaged:
# fortified calls, the strong stack protector, stack clash protection, control-flow protection
# where the target has it, PIE, and full RELRO. The flags come from dpkg-buildflags where it is
# installed; whatever it leaves out (older versions know no stack clash or control-flow
# protection) and every flag on a machine without it are added by hand where the compiler and
# linker take them.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

# The hardening flags of one dpkg-buildflags variable, or nothing without dpkg-buildflags.
function(distribution_hardening_flags result variable)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    set(${result} "" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DPKG_BUILDFLAGS} --get ${variable}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # Optimisation, debug information and file name maps stay the build type's own.
  list(FILTER flags INCLUDE REGEX
       "^(-[DU]_FORTIFY_SOURCE|-fstack-|-fcf-protection|-mbranch-protection|-Wformat|-Werror=format|-Wl,-z,)")
  set(${result} "${flags}" PARENT_SCOPE)
endfunction()

function(add_hardening)
  distribution_hardening_flags(preprocessor_flags CPPFLAGS)
  distribution_hardening_flags(compile_flags CXXFLAGS)
  distribution_hardening_flags(link_flags LDFLAGS)
  list(APPEND compile_flags ${preprocessor_flags})
  if(NOT compile_flags MATCHES "_FORTIFY_SOURCE")
    list(APPEND compile_flags -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  endif()
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "compiler_has${flag}" supported)
    if(NOT compile_flags MATCHES "(^|;)${flag}")
      check_cxx_compiler_flag(${flag} ${supported})
      if(${supported})
        list(APPEND compile_flags ${flag})
      endif()
    endif()
  endforeach()
  foreach(flag -Wl,-z,relro -Wl,-z,now)
    string(MAKE_C_IDENTIFIER "linker_has${flag}" supported)
    if(NOT flag IN_LIST link_flags)
      check_linker_flag(CXX ${flag} ${supported})
      if(${supported})
        list(APPEND link_flags ${flag})
      endif()
    endif()
  endforeach()
  list(JOIN compile_flags " " compile_text)
  list(JOIN link_flags " " link_text)
  message(STATUS "Hardening: ${compile_text} ${link_text}, PIE")
  add_compile_options(${compile_flags})
  add_link_options(${link_flags})
endfunction()

add_hardening()
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
