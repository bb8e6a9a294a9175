# The .def lines of a services list (name, argument bytes, ordinal or "-"),
# so that each ordinal is written once: service_def_lines(list IMPORT|EXPORT
# var) sets var to the lines of an import library's definitions (for
# dlltool -k) or of a providing module's exports (for the linker).
function(service_def_lines list mode var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} rows REGEX "^[A-Za-z]")
  set(entries "")
  foreach(row ${rows})
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 bytes)
    list(GET fields 2 ordinal)
    if(NOT ordinal STREQUAL "-")
      list(APPEND entries "  ${name}@${bytes} @${ordinal} NONAME")
    elseif(mode STREQUAL "IMPORT")
      list(APPEND entries "  ${name}@${bytes}")
    else()
      list(APPEND entries "  ${name}=${name}@${bytes}")
    endif()
  endforeach()
  list(JOIN entries "\n" lines)
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()

# The C++ lines of a services list's entries bound by ordinal, for tests that
# find those imports in a module: service_ordinal_lines(list dll var) sets var
# to one "{dll, name, ordinal}," line per service, in the list's order.
function(service_ordinal_lines list dll var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} rows REGEX "^[A-Za-z]")
  set(entries "")
  foreach(row ${rows})
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 2 ordinal)
    if(NOT ordinal STREQUAL "-")
      list(APPEND entries "    {\"${dll}\", \"${name}\", ${ordinal}},")
    endif()
  endforeach()
  list(JOIN entries "\n" lines)
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()
