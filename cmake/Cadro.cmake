# Helpers shared by every folder of the build.

# cadro_add_tests(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# One GoogleTest executable per folder; each test case becomes one CTest test, given 300 s
# unless TIMEOUT says otherwise.
function(cadro_add_tests name)
  if(NOT CADRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    CADRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CADRO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # An empty LABELS value would swallow the next property name.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties})
endfunction()

# cadro_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# Benchmarks are built with everything else but never run as tests.
function(cadro_add_benchmark name)
  if(NOT CADRO_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  # Run by hand, never by the test pass: every benchmark in one folder.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# The executable targets defined in a folder and every folder below it.
function(cadro_executables_below folder out)
  set(found "")
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    cadro_executables_below(${child} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# cadro_add_run_set(<name> <targets...>)
# One target that builds the listed ones. Every updater program of the build (an executable
# target named ...Updater) must be listed, since the agent and the updater run them; the files
# of the set are written to <build>/<name>_files.txt for the test that holds scripts/run.sh to it.
function(cadro_add_run_set name)
  set(members ${ARGN})
  foreach(target IN LISTS members)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${name}: no target ${target}")
    endif()
  endforeach()
  cadro_executables_below(${PROJECT_SOURCE_DIR} programs)
  foreach(program IN LISTS programs)
    if(program MATCHES "Updater$" AND NOT program IN_LIST members)
      message(FATAL_ERROR "${name}: the updater program ${program} is not listed")
    endif()
  endforeach()
  add_custom_target(${name})
  add_dependencies(${name} ${members})
  list(TRANSFORM members REPLACE "(.+)" "$<TARGET_FILE:\\1>" OUTPUT_VARIABLE files)
  list(JOIN files "\n" files)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/${name}_files.txt CONTENT "${files}\n")
  if(CADRO_BUILD_TESTS)
    add_test(NAME ${name}.covers_run_script
      COMMAND ${CMAKE_COMMAND} -DSCRIPT=${PROJECT_SOURCE_DIR}/scripts/run.sh
        -DFILES=${PROJECT_BINARY_DIR}/${name}_files.txt -DBUILD_DIR=${PROJECT_BINARY_DIR}
        -P ${PROJECT_SOURCE_DIR}/cmake/check_run_set.cmake)
    set_tests_properties(${name}.covers_run_script PROPERTIES TIMEOUT 60 LABELS build)
  endif()
endfunction()
