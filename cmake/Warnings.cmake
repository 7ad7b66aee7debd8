# SPDX-License-Identifier: Apache-2.0
# Warnings and sanitizers for every target of ours, through one interface target.
add_library(tawqi_build_flags INTERFACE)
target_compile_options(tawqi_build_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local
  -Wno-missing-field-initializers)
if(TAWQI_WERROR)
  target_compile_options(tawqi_build_flags INTERFACE -Werror)
  # gcc 12 at -O3 takes std::string's own copies for overlapping ones (its bug 105329): still
  # shown, never fatal.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(tawqi_build_flags INTERFACE -Wno-error=restrict)
  endif()
endif()
if(TAWQI_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The toolkit's JPEG plugin brings libjpeg in when a picture is first read, and the thread
  # storage of a library loaded that late is more than this compiler's LeakSanitizer can read (it
  # stops with "Tracer caught signal 11" at exit): every program loads it at its start instead.
  find_library(TAWQI_LIBJPEG62 NAMES libjpeg.so.62)
  if(TAWQI_LIBJPEG62)
    add_link_options("LINKER:--push-state,--no-as-needed" ${TAWQI_LIBJPEG62} "LINKER:--pop-state")
  endif()
elseif(NOT TAWQI_FUZZ)
  set(TAWQI_HARDENED ON)
  # The distribution's hardening, as dpkg-buildflags gives a package: position-independent
  # programs, the relocations read-only and bound at start, the stack guarded, and the checked
  # string and memory calls wherever the build optimises (they need it).
  include(CheckPIESupported)
  check_pie_supported()
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat
    -Werror=format-security
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# A layer of the platform: a shared library, so that the program and the components it loads
# share one copy of its types and state.
function(tawqi_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE tawqi_build_flags)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src/platform)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default)
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# A folder of the program: a static library linked into the program and its tests.
function(tawqi_program_folder name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE tawqi_build_flags)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
