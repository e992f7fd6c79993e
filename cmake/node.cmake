# Include directories for Node-API and node-addon-api: from CMAKE_JS_INC when
# cmake-js drives the build, else node (NODE_EXECUTABLE) is asked for them.
if(CMAKE_JS_INC)
  set(VLOX_NODE_INCLUDES ${CMAKE_JS_INC})
else()
  find_program(NODE_EXECUTABLE node)
  if(NOT NODE_EXECUTABLE)
    message(FATAL_ERROR "vlox: no node found on PATH (or set NODE_EXECUTABLE)")
  endif()
  execute_process(
    COMMAND ${NODE_EXECUTABLE} -p
            "require('node-api-headers').include_dir + ';' + require('node-addon-api').include"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE VLOX_NODE_INCLUDES
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _vlox_node_result)
  if(NOT _vlox_node_result EQUAL 0)
    message(FATAL_ERROR "vlox: ${NODE_EXECUTABLE} found no Node-API headers "
                        "(node-api-headers, node-addon-api): ${_vlox_node_result}")
  endif()
endif()
string(REPLACE "\"" "" VLOX_NODE_INCLUDES "${VLOX_NODE_INCLUDES}")

# V8's headers of the node that builds (its installation's include/node), for
# the one file below Node-API (binding/backing_store.cpp); without them the
# frame pools fill every Buffer on the script thread.
if(NOT NODE_EXECUTABLE)
  find_program(NODE_EXECUTABLE node)
endif()
set(VLOX_V8_INCLUDE "")
if(NODE_EXECUTABLE)
  execute_process(
    COMMAND ${NODE_EXECUTABLE} -p
            "require('path').resolve(process.execPath, '..', '..', 'include', 'node')"
    OUTPUT_VARIABLE _vlox_v8_include
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _vlox_v8_result)
  if(_vlox_v8_result EQUAL 0 AND EXISTS "${_vlox_v8_include}/v8.h")
    set(VLOX_V8_INCLUDE "${_vlox_v8_include}")
  endif()
endif()

# A Node-API addon: <name>.node, third-party headers as system headers, found
# libraries next to itself, only its two entry points exported (addon.map). Never unloaded: Node closes an addon when the last
# worker that loaded it ends, while library threads may still run its handlers.
function(vlox_add_addon name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".node"
                                           BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN"
                                           BUILD_WITH_INSTALL_RPATH ON
                                           CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} SYSTEM PRIVATE ${VLOX_NODE_INCLUDES})
  target_compile_definitions(${name} PRIVATE NAPI_VERSION=9 NODE_ADDON_API_CPP_EXCEPTIONS
                                             NODE_ADDON_API_CPP_EXCEPTIONS_ALL
                                             NODE_ADDON_API_DISABLE_DEPRECATED
                                             NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS)
  target_compile_options(${name} PRIVATE ${VLOX_WARNINGS})
  if(VLOX_SANITIZE STREQUAL "address")
    # g++ 12 rejects node-addon-api's constant checks of function template
    # arguments under UBSan; the addons run under ASan alone.
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
  target_link_options(${name} PRIVATE -Wl,--as-needed -Wl,-z,nodelete
                     -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/addon.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/addon.map)
endfunction()
