# One static library per source folder: every .cpp in the folder belongs to it, so that
# adding a file never means touching a shared list.
function(qln_folder_library name)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
endfunction()

# Adds the listed folders that exist; folders land one by one as the work proceeds.
function(qln_add_existing_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# A GoogleTest executable whose cases become separate ctest entries.
# qln_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds] [PROPERTIES ...])
# PROPERTIES are further ctest properties of every case (fixtures, resource locks).
function(qln_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(_environment)
  if(QLN_SANITIZE)
    # What system libraries keep for the whole process is not a leak of ours.
    set(_environment ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  elseif(QLN_TSAN)
    set(_environment ENVIRONMENT "${QLN_TSAN_OPTIONS}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Listing the cases by running the executable would need the emulator at build time; the
    # sources name them as well.
    gtest_add_tests(TARGET ${T_NAME} SOURCES ${T_SOURCES} TEST_LIST _cases)
    set_tests_properties(${_cases} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
                         ${T_PROPERTIES})
  else()
    gtest_discover_tests(${T_NAME}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT} ${_environment} LABELS "${T_LABELS}" ${T_PROPERTIES})
  endif()
endfunction()
