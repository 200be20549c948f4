# kf4_add_library(<Name> SOURCES <files...> [NEEDED <Names...>] [PUBLIC_LIBS <targets...>]
#                 [PRIVATE_LIBS <targets...>])
#
# One shared library of the auto-framing stack: target KF4RerAzus_<Name>, file and SONAME
# libKF4RerAzus_<Name>.so, RUNPATH $ORIGIN (every library of the stack lies in one folder), only
# what the headers mark HVX_API exported, and exactly the KF4RerAzus libraries listed under NEEDED
# as its DT_NEEDED entries of the stack, even those it calls nothing of. The public headers are the
# folder's include/; both are installed as the component kf4.
set(KF4_LIBRARY_DIR ${PROJECT_BINARY_DIR}/framing/lib)

function(kf4_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;NEEDED;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(target KF4RerAzus_${name})
  add_library(${target} SHARED ${ARG_SOURCES})
  add_library(KF4RerAzus::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  set(needed ${ARG_NEEDED})
  list(TRANSFORM needed PREPEND KF4RerAzus_)
  target_link_libraries(${target} PUBLIC ${needed} ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${KF4_LIBRARY_DIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  # --no-as-needed keeps a listed library whose functions this one does not call; static helper
  # libraries linked in stay hidden.
  target_link_options(${target} PRIVATE
    -Wl,--no-as-needed -Wl,--enable-new-dtags -Wl,--exclude-libs,ALL)
  # The sanitizers' runtime comes with the executable of a fuzz build, not with the library.
  if(NOT CADRO_BUILD_FUZZERS)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  # Installed as component kf4: the library in lib/, its public headers in include/.
  install(TARGETS ${target} LIBRARY DESTINATION lib COMPONENT kf4)
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION include COMPONENT kf4)
endfunction()
