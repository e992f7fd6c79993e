# The streaming library libvloxdk.so.0: a real one from VLOX_SDK_DIR, copied
# next to vlox.node (whose run path finds it there), or the stand-in built from
# standin/. Either way build/vlox-library.txt says which, for scripts/build.js.
set(VLOX_LIBRARY_OUT ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libvloxdk.so.0)

if(VLOX_STANDIN)
  # After a build with a real library, its copy sits where the stand-in's link
  # goes: remove it, and the stand-in's file, so that the stand-in is linked again.
  if(EXISTS ${VLOX_LIBRARY_OUT} AND NOT IS_SYMLINK ${VLOX_LIBRARY_OUT})
    file(REMOVE ${VLOX_LIBRARY_OUT} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libvloxdk.so.0.1.0)
  endif()
  add_subdirectory(standin)
  set(VLOX_LIBRARY_TEXT "the stand-in libvloxdk.so.0 built from standin/ (it plays sim: streams only; set VLOX_SDK_DIR to link a real library)")
else()
  get_filename_component(VLOX_SDK_DIR_ABSOLUTE ${VLOX_SDK_DIR} ABSOLUTE)
  set(VLOX_SDK_LIBRARY ${VLOX_SDK_DIR_ABSOLUTE}/libvloxdk.so.0)
  if(NOT EXISTS ${VLOX_SDK_LIBRARY})
    message(FATAL_ERROR "VLOX_SDK_DIR is ${VLOX_SDK_DIR_ABSOLUTE}, which holds no libvloxdk.so.0")
  endif()
  add_library(vloxdk SHARED IMPORTED GLOBAL)
  set_target_properties(vloxdk PROPERTIES IMPORTED_LOCATION ${VLOX_SDK_LIBRARY}
                                          IMPORTED_SONAME libvloxdk.so.0)
  # The stand-in's files go; the copy is made at build time, so that a changed
  # library is copied again. Removed first: the old name may be a link.
  file(REMOVE ${VLOX_LIBRARY_OUT} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libvloxdk.so
       ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libvloxdk.so.0.1.0)
  add_custom_command(OUTPUT ${VLOX_LIBRARY_OUT}
                     COMMAND ${CMAKE_COMMAND} -E remove -f ${VLOX_LIBRARY_OUT}
                     COMMAND ${CMAKE_COMMAND} -E copy ${VLOX_SDK_LIBRARY} ${VLOX_LIBRARY_OUT}
                     DEPENDS ${VLOX_SDK_LIBRARY}
                     COMMENT "Copying ${VLOX_SDK_LIBRARY} next to vlox.node")
  add_custom_target(vloxdk_copy ALL DEPENDS ${VLOX_LIBRARY_OUT})
  set(VLOX_LIBRARY_TEXT "${VLOX_SDK_LIBRARY} (from VLOX_SDK_DIR)")
endif()

message(STATUS "vlox: linking ${VLOX_LIBRARY_TEXT}")
file(WRITE ${CMAKE_BINARY_DIR}/vlox-library.txt "${VLOX_LIBRARY_TEXT}\n")
