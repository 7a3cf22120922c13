# One test binary per *_test.cc file, registered with CTest.
#   tessary_add_tests(lib a_test.cc b_test.cc [LIBS extra...] [LABELS l...])
find_package(GTest REQUIRED)
include(GoogleTest)

function(tessary_add_tests lib)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  foreach(src ${ARG_UNPARSED_ARGUMENTS})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${lib}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${lib} ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    tessary_warnings(${target})
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${lib};${ARG_LABELS}")
  endforeach()
endfunction()
