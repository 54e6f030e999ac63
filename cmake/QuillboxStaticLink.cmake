# quillbox_static_when_asked(<imported target>... [AFTER <link items>...])
# A program whose property QUILLBOX_LINK_STATIC is true links these
# dependencies' static archives (from the same -dev packages) in place of
# their shared libraries, with AFTER (what the archives need that their
# shared libraries named for themselves) following them; every other
# program links them shared, as found.
#
# Why: before main, the dynamic linker maps and relocates every shared
# library and resolves its symbols by name, at each launch. ICU's two C++
# libraries alone cost more of a launch than the program's own tens of
# thousands of relocations; linked in, they are bound once, when the
# program is linked. Test programs stay shared: they link faster, and there
# are many.
function(quillbox_static_when_asked)
  cmake_parse_arguments(ARG "" "" "AFTER" ${ARGN})
  set(asked "$<BOOL:$<TARGET_PROPERTY:QUILLBOX_LINK_STATIC>>")
  foreach(target IN LISTS ARG_UNPARSED_ARGUMENTS)
    get_target_property(libraries ${target} INTERFACE_LINK_LIBRARIES)
    set(chosen "")
    foreach(library IN LISTS libraries)
      string(REGEX REPLACE "\\.so$" ".a" archive "${library}")
      if(NOT archive STREQUAL library AND EXISTS "${archive}")
        list(APPEND chosen "$<IF:${asked},${archive},${library}>")
      else()
        list(APPEND chosen "${library}")
      endif()
    endforeach()
    foreach(item IN LISTS ARG_AFTER)
      list(APPEND chosen "$<${asked}:${item}>")
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${chosen}")
  endforeach()
endfunction()
