# wendrel_library(NAME [PUBLIC target…] [PRIVATE target…] [PACKAGES pkg-config-name…] [EXCLUDE folder])
#
# Makes the static library wendrel::NAME from every source file in and below the calling folder.
function(wendrel_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "PUBLIC;PRIVATE;PACKAGES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${ARG_EXCLUDE}/")
  endif()
  add_library(wendrel_${name} STATIC ${sources})
  add_library(wendrel::${name} ALIAS wendrel_${name})
  target_link_libraries(wendrel_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  wendrel_use_packages(wendrel_${name} ${ARG_PACKAGES})
endfunction()

# Links TARGET privately to system libraries, by their pkg-config names.
function(wendrel_use_packages target)
  foreach(package ${ARGN})
    string(MAKE_C_IDENTIFIER ${package} id)
    if(NOT TARGET PkgConfig::${id})
      pkg_check_modules(${id} REQUIRED QUIET IMPORTED_TARGET GLOBAL ${package})
    endif()
    target_link_libraries(${target} PRIVATE PkgConfig::${id})
  endforeach()
endfunction()

# wendrel_tests(FOLDER [LINK target…] [PACKAGES pkg-config-name…] [PROGRAMS target…])
#
# Makes the test program FOLDER_tests from tests/FOLDER; its tests carry the label FOLDER. PROGRAMS are the
# executables and modules that those tests start.
function(wendrel_tests folder)
  cmake_parse_arguments(ARG "" "" "LINK;PACKAGES;PROGRAMS" ${ARGN})
  set(target ${folder}_tests)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LINK} wendrel::support wendrel::test_main)
  wendrel_use_packages(${target} ${ARG_PACKAGES})
  if(ARG_PROGRAMS)
    add_dependencies(${target} ${ARG_PROGRAMS})
  endif()

  set(listing ${CMAKE_CURRENT_BINARY_DIR}/${target}.cmake)
  file(GENERATE OUTPUT ${listing} CONTENT "set(source \"${PROJECT_SOURCE_DIR}\")
set(program \"$<TARGET_FILE:${target}>\")
set(label ${folder})
include(\"${PROJECT_SOURCE_DIR}/cmake/list_tests.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${listing})
endfunction()
