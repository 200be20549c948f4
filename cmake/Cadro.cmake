# Helpers shared by every folder of the build.

# The test programs' own sources (the tests, not the code they test, which every program and
# library of the suite shares) are compiled at -Og with line tables and function names (-g1) in
# the default RelWithDebInfo build: that costs about half as much to compile as -O2 with full
# debug information, and a failing test's backtrace still names its functions, files and lines.
# Configure with -DCADRO_TESTS_AT_OG=OFF to debug a test's own variables.
option(CADRO_TESTS_AT_OG "Compile the test programs' own sources at -Og -g1 in RelWithDebInfo builds" ON)
set(CADRO_TEST_OPTIMIZATION "$<$<CONFIG:RelWithDebInfo>:-Og>" "$<$<CONFIG:RelWithDebInfo>:-g1>")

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
  set_target_properties(${name} PROPERTIES CADRO_TEST_PROGRAM ON)
  if(CADRO_TESTS_AT_OG)
    target_compile_options(${name} PRIVATE ${CADRO_TEST_OPTIMIZATION})
  endif()
  # An empty LABELS value would swallow the next property name.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  # A parameterised test is named by its index or its name generator's name, never by gtest's
  # print of its value: a value without a printer of its own prints as its bytes, heap addresses
  # among them, so its name would change from one build to the next.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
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
  cadro_targets_below(${folder} "^EXECUTABLE$" found)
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

# A test program may compile some of the code it tests from that code's own folder: those sources
# keep the build's optimisation and debug information, so that only the tests themselves are
# compiled at -Og -g1. A test's own source lies in a folder named tests (or below one).
function(cadro_keep_tested_code_optimised)
  if(NOT CADRO_TESTS_AT_OG)
    return()
  endif()
  string(REGEX MATCH "-O[0-9sz]?" optimization "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
  if(NOT optimization)
    set(optimization -O2)
  endif()
  cadro_targets_below(${PROJECT_SOURCE_DIR} "${CADRO_COMPILED_TYPES}" targets)
  foreach(target IN LISTS targets)
    get_target_property(test_program ${target} CADRO_TEST_PROGRAM)
    if(NOT test_program)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    foreach(file IN LISTS sources)
      if(file MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${folder} NORMALIZE)
      if(NOT file MATCHES "/tests/" AND file MATCHES "\\.(cpp|cc|c)$")
        set_property(SOURCE ${file} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
          "$<$<CONFIG:RelWithDebInfo>:${optimization}>" "$<$<CONFIG:RelWithDebInfo>:-g>")
      endif()
    endforeach()
  endforeach()
endfunction()

# The fixtures of the tests and benchmarks (the device emulator, the emulated devices, the test
# support libraries, the benchmarks and the fuzz replay programs) are compiled as everything else
# but, in RelWithDebInfo, with line tables and function names only (-g1): their code is the same,
# a backtrace still names their functions, files and lines, and they cost a quarter less to
# compile. A fixture is a target all of whose sources lie in a folder named tests, testing,
# emulation or bench, or in tools/device_emulator or tools/fuzz.
option(CADRO_FIXTURES_WITH_LINE_TABLES "Compile the tests' fixtures with line tables only (-g1) in RelWithDebInfo builds" ON)
set(CADRO_FIXTURE_DEBUG_INFO "$<$<CONFIG:RelWithDebInfo>:-g1>")

function(cadro_fixtures_with_line_tables)
  if(NOT CADRO_FIXTURES_WITH_LINE_TABLES)
    return()
  endif()
  cadro_targets_below(${PROJECT_SOURCE_DIR} "${CADRO_COMPILED_TYPES}" targets)
  foreach(target IN LISTS targets)
    get_target_property(test_program ${target} CADRO_TEST_PROGRAM)
    get_target_property(sources ${target} SOURCES)
    if(test_program OR NOT sources)
      continue()
    endif()
    get_target_property(folder ${target} SOURCE_DIR)
    set(fixture OFF)
    foreach(file IN LISTS sources)
      if(file MATCHES "^\\$<" OR NOT file MATCHES "\\.(cpp|cc|c)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${folder} NORMALIZE)
      if(file MATCHES "/(tests|testing|emulation|bench)/" OR file MATCHES "^${PROJECT_SOURCE_DIR}/tools/(device_emulator|fuzz)/")
        set(fixture ON)
      else()
        set(fixture OFF)
        break()
      endif()
    endforeach()
    if(fixture)
      target_compile_options(${target} PRIVATE ${CADRO_FIXTURE_DEBUG_INFO})
    endif()
  endforeach()
endfunction()

set(CADRO_COMPILED_TYPES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")

# The targets of a folder and of every folder below it whose type matches <types>, a regular
# expression.
function(cadro_targets_below folder types out)
  set(found "")
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "${types}")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    cadro_targets_below(${child} "${types}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The libraries whose headers a target compiles against: those it links and, through them, every
# library their interfaces pass on (not the link-only ones of a static library). Also sets
# <out>_FLAGS to the compile options that they pass on.
function(cadro_compile_closure target out)
  get_target_property(direct ${target} LINK_LIBRARIES)
  if(NOT direct)
    set(direct "")
  endif()
  set(seen "")
  set(flags "")
  set(queue ${direct})
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<" OR item IN_LIST seen)
      continue()
    endif()
    if(NOT TARGET ${item})
      # Imported targets of a folder's own find_package and pkg_check_modules calls are seen in
      # that folder alone: pkg-config leaves its flags in the cache, and Qt asks for -fPIC.
      if(item MATCHES "^PkgConfig::(.+)$")
        list(APPEND flags $CACHE{${CMAKE_MATCH_1}_CFLAGS_OTHER})
      elseif(item MATCHES "^Qt5::")
        list(APPEND flags -fPIC)
      endif()
      list(APPEND seen ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(values ${item} INTERFACE_COMPILE_OPTIONS)
    if(values)
      list(APPEND flags ${values})
    endif()
    get_target_property(values ${item} INTERFACE_COMPILE_DEFINITIONS)
    if(values MATCHES "(^|;)_REENTRANT(=|;|$)")
      list(APPEND flags -D_REENTRANT)
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
    endif()
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND queue ${next})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
  set(${out}_FLAGS ${flags} PARENT_SCOPE)
endfunction()

# Precompiled headers for the headers most objects include: the standard library's, nlohmann-json,
# the protocol schema's (for targets that compile against it) and GoogleTest and GoogleMock (for
# test programs). GCC takes a precompiled header only where it was made with the same code model
# (-fPIC for libraries, -fPIE for programs) and, since declarations keep the visibility they were
# parsed with, the same visibility settings; one small target makes each kind, and every target
# of that kind reuses it. GCC checks neither the optimisation nor most code generation options of
# a precompiled header against its user (a mismatch can even crash it): a target or a source with
# compile options of its own, or whose libraries pass some on, keeps parsing its headers, as does a
# target with C sources or with a visibility setting of its own. Warnings, -fno-gnu-unique and
# -U_FORTIFY_SOURCE (which is not defined here) change nothing in the headers; GCC checks the
# definitions itself.
option(CADRO_PRECOMPILED_HEADERS "Build with precompiled headers (GCC)" ON)
set(CADRO_PCH_STANDARD_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <exception> <filesystem> <fstream> <functional> <future> <iomanip> <iostream>
  <limits> <list> <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string>
  <string_view> <system_error> <thread> <tuple> <type_traits> <unordered_map> <unordered_set>
  <utility> <variant> <vector>
  <nlohmann/json.hpp>)
set(CADRO_PCH_PROTOCOL_HEADERS
  <google/protobuf/message.h> <google/protobuf/util/json_util.h>
  [["proto/hvx/protocol/message.pb.h"]] [["proto/hvx/protocol/util.pb.h"]]
  [["proto/hvx/protocol/devices.pb.h"]])
set(CADRO_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

function(cadro_precompile_headers)
  if(NOT CADRO_PRECOMPILED_HEADERS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  cadro_targets_below(${PROJECT_SOURCE_DIR} "${CADRO_COMPILED_TYPES}" targets)
  set(kinds "")
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    if(NOT sources OR NOT sources MATCHES "\\.(cpp|cc)(;|$)" OR sources MATCHES "\\.c(;|$)")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(preset ${target} CXX_VISIBILITY_PRESET)
    get_target_property(inlines ${target} VISIBILITY_INLINES_HIDDEN)
    if(preset STREQUAL "hidden" AND inlines AND NOT type STREQUAL "EXECUTABLE")
      set(kind hidden)
    elseif(NOT preset AND NOT inlines)
      if(type STREQUAL "EXECUTABLE")
        set(kind program)
      else()
        set(kind library)
      endif()
    else()
      continue()
    endif()
    cadro_compile_closure(${target} closure)
    get_target_property(own_options ${target} COMPILE_OPTIONS)
    if(NOT own_options)
      set(own_options "")
    endif()
    get_target_property(test_program ${target} CADRO_TEST_PROGRAM)
    if(test_program)
      # Its test kind of precompiled header is made at the same optimisation.
      list(REMOVE_ITEM own_options ${CADRO_TEST_OPTIMIZATION})
    endif()
    set(options ${closure_FLAGS} ${own_options})
    list(FILTER options EXCLUDE REGEX "^(-W.*|-fno-gnu-unique|-U_FORTIFY_SOURCE)$")
    list(FILTER options EXCLUDE REGEX "-fpch-preprocess")
    # The amount of debug information is no part of a precompiled header's fit.
    list(REMOVE_ITEM options ${CADRO_FIXTURE_DEBUG_INFO})
    # Definitions GCC checks itself; _REENTRANT would only make it parse the headers after all.
    list(FILTER options EXCLUDE REGEX "^-D(.*)$")
    if(closure_FLAGS MATCHES "(^|;)-D_REENTRANT(;|$)")
      list(APPEND options -D_REENTRANT)
    endif()
    if(options)
      continue()
    endif()
    get_target_property(folder ${target} SOURCE_DIR)
    foreach(file IN LISTS sources)
      if(file MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${folder})
      get_source_file_property(file_options ${file} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      if(file_options)
        set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    if(test_program)
      set(kind test)
    endif()
    # The schema's headers pay where many objects include them: in libraries and tests.
    if(kind MATCHES "^(library|test)$" AND "cadro_proto" IN_LIST closure)
      string(APPEND kind _protocol)
    endif()
    list(APPEND kinds ${kind})
    list(APPEND CADRO_PCH_USERS_${kind} ${target})
  endforeach()
  list(REMOVE_DUPLICATES kinds)
  set(source ${PROJECT_BINARY_DIR}/pch/cadro_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Makes the precompiled headers of one kind of target.\n")
  foreach(kind IN LISTS kinds)
    set(owner cadro_pch_${kind})
    add_library(${owner} OBJECT ${source})
    set(headers ${CADRO_PCH_STANDARD_HEADERS})
    target_link_libraries(${owner} PRIVATE nlohmann_json::nlohmann_json)
    if(kind MATCHES "_protocol$")
      list(APPEND headers ${CADRO_PCH_PROTOCOL_HEADERS})
      target_link_libraries(${owner} PRIVATE cadro_proto)
    endif()
    if(kind MATCHES "^test")
      list(APPEND headers ${CADRO_PCH_TEST_HEADERS})
      target_link_libraries(${owner} PRIVATE GTest::gtest GTest::gmock)
      if(CADRO_TESTS_AT_OG)
        target_compile_options(${owner} PRIVATE ${CADRO_TEST_OPTIMIZATION})
      endif()
    endif()
    if(kind MATCHES "^(program|test)")
      # Compiled as the objects of a program are.
      set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${owner} PRIVATE -fPIE)
    elseif(kind MATCHES "^hidden")
      set_target_properties(${owner} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
    target_precompile_headers(${owner} PRIVATE ${headers})
    foreach(target IN LISTS CADRO_PCH_USERS_${kind})
      target_precompile_headers(${target} REUSE_FROM ${owner})
    endforeach()
  endforeach()
endfunction()
