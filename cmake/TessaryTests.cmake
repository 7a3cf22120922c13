# One test binary per *_test.cc file, registered with CTest.
#   tessary_add_tests(lib a_test.cc b_test.cc [LIBS extra...] [LABELS l...] [TIMEOUT seconds])
# TIMEOUT bounds each test of the files, for tests whose fault is a cost that grows out of
# all proportion (they finish in about a second when sound).
find_package(GTest REQUIRED)
include(GoogleTest)

function(tessary_add_tests lib)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  set(timeout_property)
  if(ARG_TIMEOUT)
    set(timeout_property TIMEOUT ${ARG_TIMEOUT})
  endif()
  foreach(src ${ARG_UNPARSED_ARGUMENTS})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${lib}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${lib} ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    tessary_warnings(${target})
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${lib}" ${timeout_property})
    # Discovery flattens a list of labels into separate properties, so further labels are
    # set by a script that ctest runs after the discovered tests are defined.
    if(ARG_LABELS)
      set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
      file(WRITE ${labels_script}
        "if(DEFINED ${target}_TESTS)\n"
        "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${lib};${ARG_LABELS}\")\n"
        "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
    endif()
  endforeach()
endfunction()
