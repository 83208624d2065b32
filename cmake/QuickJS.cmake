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

add_library(velmora_quickjs STATIC
  ${VELMORA_QJS_DIR}/quickjs.c ${VELMORA_QJS_DIR}/libregexp.c ${VELMORA_QJS_DIR}/libunicode.c ${VELMORA_QJS_DIR}/dtoa.c)
set_target_properties(velmora_quickjs PROPERTIES C_STANDARD 11 C_EXTENSIONS ON POSITION_INDEPENDENT_CODE ON)
target_compile_options(velmora_quickjs PRIVATE -w)
target_compile_definitions(velmora_quickjs PRIVATE _GNU_SOURCE)
target_include_directories(velmora_quickjs SYSTEM PUBLIC ${VELMORA_QJS_DIR})
target_compile_definitions(velmora_quickjs INTERFACE VELMORA_QJS_INTERRUPT_ARG_CONTEXT=${VELMORA_QJS_INTERRUPT_ARG_CONTEXT})
target_link_libraries(velmora_quickjs PUBLIC m Threads::Threads)
message(STATUS "QuickJS-ng ${VELMORA_QJS_VERSION} from ${VELMORA_QJS_DIR}")
