# Cross-compiles for macOS from Linux with Zig 0.11, which carries Apple's libc
# headers, its own libc++ and a Mach-O linker (scripts/setup.sh installs it).
#   HOOK_MACOS_ARCH  aarch64 or x86_64 (the presets macos-arm64, macos-x86_64)
#   HOOK_ZIG         the zig program; by default the one setup.sh installs
# Nothing built here can run on this machine: the build proves that the code
# compiles and links against macOS's interfaces, warning-free.

set(CMAKE_SYSTEM_NAME Darwin)
# The oldest macOS the programs run on; the compiler checks every library call
# against it (see docs/macos.md).
set(CMAKE_OSX_DEPLOYMENT_TARGET 13.3 CACHE STRING "Oldest macOS the programs run on")

if(NOT HOOK_MACOS_ARCH MATCHES "^(aarch64|x86_64)$")
  message(FATAL_ERROR "HOOK_MACOS_ARCH must be aarch64 or x86_64, not '${HOOK_MACOS_ARCH}'")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${HOOK_MACOS_ARCH})

if(NOT HOOK_ZIG)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(HOOK_ZIG "$ENV{XDG_CACHE_HOME}/hook-adapter/zig-0.11.0/zig")
  else()
    set(HOOK_ZIG "$ENV{HOME}/.cache/hook-adapter/zig-0.11.0/zig")
  endif()
endif()
if(NOT EXISTS "${HOOK_ZIG}")
  message(FATAL_ERROR "no zig at ${HOOK_ZIG}: run scripts/setup.sh (or set HOOK_ZIG)")
endif()
# try_compile projects read this file again and need the same two settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOOK_MACOS_ARCH HOOK_ZIG)

# One small script per tool, beside zig and outside the build tree, with the
# target built in: CMake wants a compiler that is a single program. Zig keeps
# its compiled libc++ and objects in a cache of its own next to it.
get_filename_component(_hook_zig_home "${HOOK_ZIG}" DIRECTORY)
set(_hook_target "${HOOK_MACOS_ARCH}-macos.${CMAKE_OSX_DEPLOYMENT_TARGET}")
set(_hook_wrappers "${_hook_zig_home}/../zig-wrappers/${_hook_target}")
foreach(_hook_tool cc c++ ar ranlib)
  if(_hook_tool MATCHES "^(cc|c\\+\\+)$")
    set(_hook_arguments "-target ${_hook_target}")
  else()
    set(_hook_arguments "")
  endif()
  file(CONFIGURE OUTPUT "${_hook_wrappers}/${_hook_tool}" CONTENT
"#!/bin/sh
: \"\${ZIG_GLOBAL_CACHE_DIR:=${_hook_zig_home}/../zig-cache}\"
: \"\${ZIG_LOCAL_CACHE_DIR:=\$ZIG_GLOBAL_CACHE_DIR}\"
export ZIG_GLOBAL_CACHE_DIR ZIG_LOCAL_CACHE_DIR
exec \"${HOOK_ZIG}\" ${_hook_tool} ${_hook_arguments} \"\$@\"
" @ONLY)
  file(CHMOD "${_hook_wrappers}/${_hook_tool}"
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
endforeach()

set(CMAKE_C_COMPILER "${_hook_wrappers}/cc")
set(CMAKE_CXX_COMPILER "${_hook_wrappers}/c++")
set(CMAKE_AR "${_hook_wrappers}/ar" CACHE FILEPATH "Archiver" FORCE)
set(CMAKE_RANLIB "${_hook_wrappers}/ranlib" CACHE FILEPATH "Archive indexer" FORCE)
# No Xcode here: the SDK is the one inside zig, found by zig itself.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# toml++ (for hook-adapter-setup) is header-only and the same on every
# platform: the build host's copy serves, staged on its own so that no other
# Linux header can leak into the macOS build.
if(EXISTS /usr/include/toml++/toml.h AND NOT HOOK_TOMLPP_INCLUDE_DIR)
  set(_hook_toml_stage "${CMAKE_BINARY_DIR}/toml-include")
  file(MAKE_DIRECTORY "${_hook_toml_stage}")
  file(CREATE_LINK /usr/include/toml++ "${_hook_toml_stage}/toml++" SYMBOLIC)
  set(HOOK_TOMLPP_INCLUDE_DIR "${_hook_toml_stage}" CACHE PATH "toml++ headers" FORCE)
endif()
