# The version resource of each module we ship: file and product version from
# project(... VERSION ...) in the top-level CMakeLists.txt, our product name,
# and the module's own description.
#
#   qv_version_resource(TARGET "description")
#
# adds to TARGET a resource made from cmake/version.rc.in; the file name it
# carries is the target's own, its file type that of a program or a DLL.
set(QV_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/qv_version.h)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${QV_VERSION_HEADER} @ONLY)

function(qv_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(QV_FILE_TYPE VFT_DLL)
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    set(QV_FILE_TYPE VFT_APP)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(QV_INTERNAL_NAME ${name})
  set(QV_FILE_NAME ${name}${suffix})
  set(QV_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
