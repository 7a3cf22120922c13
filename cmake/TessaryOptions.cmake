# Compiler flags shared by our own targets (never by third-party code).

# No compiler may fuse a multiply and an add on its own: several results are fixed to the
# last bit, and where a fused multiply-add is wanted the code calls it explicitly.
add_compile_options(-ffp-contract=off)

if(TESSARY_SANITIZE)
  add_compile_options(-fsanitize=${TESSARY_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TESSARY_SANITIZE})
  # clang links AddressSanitizer's runtime into each program by default; its shared runtime,
  # as GCC's, lets a program's children and a foreign program that loads our C library
  # (TESSARY_FOREIGN_LOADER_ENV) share one runtime.
  if(TESSARY_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
                    OUTPUT_VARIABLE _clang_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_clang_asan_dir "${_clang_asan}" DIRECTORY)
    add_link_options(-shared-libasan -Wl,-rpath,${_clang_asan_dir})
  endif()
  # For builds that only run the tests (CI): -O1 with line tables compiles about 2.5 times
  # faster than -O2 -g under the sanitizers, and reports still name files and lines. These
  # come after the build type's flags, so they win.
  if(TESSARY_QUICK_SANITIZER_BUILD)
    add_compile_options(-O1 -g1)
  endif()
endif()

# Warnings for a target of ours.
function(tessary_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TESSARY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A library of ours: its folder is its name, the repository root its include directory.
#   tessary_library(name SOURCES a.cc b.cc [PUBLIC_DEPS x y] [PRIVATE_DEPS z])
function(tessary_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  tessary_warnings(${name})
endfunction()

# Environment for tests in which a foreign program (Python's ctypes) loads one of our
# libraries: a library built with AddressSanitizer needs the sanitizer runtime loaded first,
# and the C++ runtime with it so that its exception interceptors find the real functions.
# The foreign program's own allocations are not ours to check for leaks.
set(TESSARY_FOREIGN_LOADER_ENV "")
if(TESSARY_SANITIZE MATCHES "address")
  # GCC's runtime is libasan.so; clang's shared one is named by the target's processor.
  set(_asan_name libasan.so)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(_asan_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_asan_name}
                  OUTPUT_VARIABLE _asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
                  OUTPUT_VARIABLE _cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(TESSARY_FOREIGN_LOADER_ENV
      "LD_PRELOAD=${_asan_runtime}:${_cxx_runtime};ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
endif()

# A module: a shared library that a program of the tree opens on demand from beside it
# (tessary-base/module.h), for libraries that only one command needs. It is built where the
# build tree's programs (one folder below its top) find it at the same relative path as an
# installed program finds the installed copy; LOADER, a source of FOR, gets that path as the
# string definition DEFINE.
#   tessary_module(name SOURCES a.cc [LIBS x ...] [SYSTEM_INCLUDES dir ...]
#                  FOR target LOADER file.cc DEFINE NAME)
include(GNUInstallDirs)
file(RELATIVE_PATH TESSARY_MODULE_DIR "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/tessary")
function(tessary_module name)
  cmake_parse_arguments(ARG "" "FOR;LOADER;DEFINE" "SOURCES;LIBS;SYSTEM_INCLUDES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_SYSTEM_INCLUDES)
    target_include_directories(${name} SYSTEM PRIVATE ${ARG_SYSTEM_INCLUDES})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  get_filename_component(build_dir "${CMAKE_BINARY_DIR}/bin/${TESSARY_MODULE_DIR}" ABSOLUTE)
  set_target_properties(${name} PROPERTIES
    PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY "${build_dir}")
  tessary_warnings(${name})
  set_property(SOURCE ${ARG_LOADER} APPEND PROPERTY COMPILE_DEFINITIONS
    "${ARG_DEFINE}=\"${TESSARY_MODULE_DIR}/$<TARGET_FILE_NAME:${name}>\"")
  add_dependencies(${ARG_FOR} ${name})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tessary)
endfunction()
