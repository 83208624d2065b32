# QuickJS-ng, built from the sources of Debian's qjs-src package that scripts/install-deps extracts into the
# user's cache. A static library with its own flags: none of the project's warnings, and SYSTEM includes so its
# headers raise none in ours.
set(VELMORA_QJS_PIN "0.17.0-1")
set(VELMORA_QJS_DIR "" CACHE PATH "Extracted QuickJS-ng sources (empty: the install script's cache folder)")
if(NOT VELMORA_QJS_DIR)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(VELMORA_QJS_DIR "$ENV{XDG_CACHE_HOME}/velmora/quickjs-ng-${VELMORA_QJS_PIN}")
  else()
    set(VELMORA_QJS_DIR "$ENV{HOME}/.cache/velmora/quickjs-ng-${VELMORA_QJS_PIN}")
  endif()
endif()
if(NOT EXISTS "${VELMORA_QJS_DIR}/quickjs.h")
  message(FATAL_ERROR "No QuickJS-ng sources in ${VELMORA_QJS_DIR}: run scripts/install-deps")
endif()

# The interrupt handler's first parameter is the runtime up to 0.17 and the context from 0.18 on.
file(STRINGS "${VELMORA_QJS_DIR}/quickjs.h" qjs_version_lines REGEX "^#define QJS_VERSION_(MAJOR|MINOR) ")
string(REGEX REPLACE ".*QJS_VERSION_MAJOR ([0-9]+).*" "\\1" qjs_major "${qjs_version_lines}")
string(REGEX REPLACE ".*QJS_VERSION_MINOR ([0-9]+).*" "\\1" qjs_minor "${qjs_version_lines}")
set(VELMORA_QJS_VERSION "${qjs_major}.${qjs_minor}")
if(NOT VELMORA_QJS_VERSION MATCHES "^0\\.(17|18)$")
  message(FATAL_ERROR "QuickJS-ng ${VELMORA_QJS_VERSION} in ${VELMORA_QJS_DIR}: the host supports 0.17 and 0.18")
endif()
if(VELMORA_QJS_VERSION VERSION_GREATER_EQUAL 0.18)
  set(VELMORA_QJS_INTERRUPT_ARG_CONTEXT 1)
else()
  set(VELMORA_QJS_INTERRUPT_ARG_CONTEXT 0)
endif()

set(VELMORA_QJS_SOURCES
  ${VELMORA_QJS_DIR}/quickjs.c ${VELMORA_QJS_DIR}/libregexp.c ${VELMORA_QJS_DIR}/libunicode.c ${VELMORA_QJS_DIR}/dtoa.c)
# JSON.parse reads its numbers with our reader instead of strtod (src/pine/json_number.hpp says why).
add_library(velmora_quickjs_number STATIC ${PROJECT_SOURCE_DIR}/src/pine/json_number.cpp)
target_include_directories(velmora_quickjs_number PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(velmora_quickjs_number PRIVATE ${VELMORA_WARNINGS})
set_target_properties(velmora_quickjs_number PROPERTIES POSITION_INDEPENDENT_CODE ON)
function(velmora_quickjs_library name)
  add_library(${name} STATIC ${VELMORA_QJS_SOURCES})
  set_target_properties(${name} PROPERTIES C_STANDARD 11 C_EXTENSIONS ON POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE -w)
  target_compile_definitions(${name} PRIVATE _GNU_SOURCE strtod=velmora_qjs_strtod)
  target_link_libraries(${name} PUBLIC velmora_quickjs_number)
  target_include_directories(${name} SYSTEM PUBLIC ${VELMORA_QJS_DIR})
  target_compile_definitions(${name} INTERFACE VELMORA_QJS_INTERRUPT_ARG_CONTEXT=${VELMORA_QJS_INTERRUPT_ARG_CONTEXT})
  target_link_libraries(${name} PUBLIC m Threads::Threads)
endfunction()
velmora_quickjs_library(velmora_quickjs)

# The interpreter is the Pine phase's hot loop: optimized builds with GCC compile it at -O3 from a profile of
# the engine's own typical run (velmora_quickjs_profile in cmake/quickjs/), which lays out its dispatch and inlining for
# that work. The sanitizer and fuzz builds keep the plain build.
option(VELMORA_QJS_PGO "Build QuickJS-ng from a profile of the Pine engine's typical run" ON)
set(VELMORA_QJS_PROFILED OFF)
if(VELMORA_QJS_PGO AND CMAKE_C_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$"
   AND NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ)
  set(VELMORA_QJS_PROFILED ON)
  set(VELMORA_QJS_PROFILE_DIR ${CMAKE_CURRENT_BINARY_DIR}/quickjs-profile)
  # GCC files a profile under its object's name and matches it to the code by that name: each source keeps one
  # name in both builds. The profiled build's units wait for the training run (cmake/quickjs), and only they do:
  # the stamp is a file to them, not a target, which Ninja orders by the rule that makes it.
  foreach(src IN LISTS VELMORA_QJS_SOURCES)
    get_filename_component(base ${src} NAME)
    set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-dumpdir;${VELMORA_QJS_PROFILE_DIR}/;-dumpbase;${base}"
                                OBJECT_DEPENDS ${VELMORA_QJS_PROFILE_DIR}/profile.stamp)
  endforeach()
  set(VELMORA_QJS_VARIANT train)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/quickjs ${CMAKE_CURRENT_BINARY_DIR}/quickjs-train)
  # The bytecode compiler at build time needs the interpreter before any profile exists: a plain build of the same
  # sources writes the same bytecode.
  set(VELMORA_QJS_VARIANT plain)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/quickjs ${CMAKE_CURRENT_BINARY_DIR}/quickjs-plain)
  # Code the training run does not reach keeps the ordinary optimization instead of being built for size.
  target_compile_options(velmora_quickjs PRIVATE -O3 -fprofile-use=${VELMORA_QJS_PROFILE_DIR}/data
                         -fprofile-partial-training)
  # The compiler cache does not count the profile among the inputs: it would hand back an object built without it.
  set_target_properties(velmora_quickjs PROPERTIES
                        C_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/scripts/memory-gate;compile")
else()
  add_library(velmora_quickjs_plain ALIAS velmora_quickjs)
endif()
message(STATUS "QuickJS-ng ${VELMORA_QJS_VERSION} from ${VELMORA_QJS_DIR}")
