# The rooms of src/ as targets whose includes are limited to the rooms each may use.
#
# Every include names its room from src/ ("line/connection.h"), so src/ itself as an include folder
# would let any room reach any other. Instead each room compiles against a view of its own: a
# folder in the build tree holding links to its own room and to the rooms below it in the order of
# src/rooms.txt (the platforms left out: only frame/main.cpp names one). An include of any other
# room finds no file and fails to build. Where the host cannot make symbolic links (or with
# TOLVANE_ROOM_COPIES), the views hold copies of the headers instead, kept up to date by CMake.

option(TOLVANE_ROOM_COPIES "Give the rooms' include views copies of the headers, not links" OFF)
mark_as_advanced(TOLVANE_ROOM_COPIES)

set(TOLVANE_ROOM_ORDER_FILE ${PROJECT_SOURCE_DIR}/src/rooms.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOLVANE_ROOM_ORDER_FILE})
file(STRINGS ${TOLVANE_ROOM_ORDER_FILE} lines)
set(TOLVANE_ROOMS)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line)
    list(APPEND TOLVANE_ROOMS "${line}")
  endif()
endforeach()
set(TOLVANE_VIEWS_DIR ${CMAKE_BINARY_DIR}/rooms)

# The target of a room: tolvane_<last part of its folder> (tolvane_line, tolvane_linux).
function(tolvane_room_target room out)
  string(REGEX REPLACE "^.*/" "" leaf "${room}")
  set(${out} tolvane_${leaf} PARENT_SCOPE)
endfunction()

# The rooms a room may include: itself and every room after it in the order but the platforms.
function(tolvane_room_uses room out)
  list(FIND TOLVANE_ROOMS "${room}" at)
  if(at LESS 0)
    message(FATAL_ERROR "src/${room} has no place in the order of the house (src/rooms.txt)")
  endif()
  set(uses "${room}")
  list(LENGTH TOLVANE_ROOMS count)
  math(EXPR next "${at} + 1")
  while(next LESS count)
    list(GET TOLVANE_ROOMS ${next} below)
    if(NOT below MATCHES "^platform/")
      list(APPEND uses "${below}")
    endif()
    math(EXPR next "${next} + 1")
  endwhile()
  set(${out} "${uses}" PARENT_SCOPE)
endfunction()

# One room as seen from a view: a link to src/<room>, or copies of its headers.
function(tolvane_view_room view room)
  set(from ${PROJECT_SOURCE_DIR}/src/${room})
  set(to ${view}/${room})
  get_filename_component(parent ${to} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT TOLVANE_ROOM_COPIES)
    if(IS_SYMLINK ${to})
      file(READ_SYMLINK ${to} target)
      if(target STREQUAL from)
        return()
      endif()
      file(REMOVE ${to})
    elseif(IS_DIRECTORY ${to})
      # Copies from an earlier configuration.
      file(REMOVE_RECURSE ${to})
    endif()
    # RESULT is 0, or the reason the link could not be made.
    file(CREATE_LINK ${from} ${to} RESULT linked SYMBOLIC)
    if(linked STREQUAL "0")
      return()
    endif()
  elseif(IS_SYMLINK ${to})
    file(REMOVE ${to})
  endif()
  # No links here: copies of the headers, configured again when a header changes or is added.
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${from} ${from}/*.h)
  foreach(header IN LISTS headers)
    configure_file(${from}/${header} ${to}/${header} COPYONLY)
  endforeach()
endfunction()

# Makes the view folder NAME of the rooms given and returns its path in OUT. Rooms of the order
# that are not given are taken out of a view made before.
function(tolvane_room_view name out)
  set(view ${TOLVANE_VIEWS_DIR}/${name})
  foreach(room IN LISTS TOLVANE_ROOMS)
    if(room IN_LIST ARGN)
      tolvane_view_room(${view} ${room})
    elseif(IS_SYMLINK ${view}/${room})
      file(REMOVE ${view}/${room})
    elseif(IS_DIRECTORY ${view}/${room})
      file(REMOVE_RECURSE ${view}/${room})
    endif()
  endforeach()
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# The view of the rooms a room may use; its folder is named after the room's target.
function(tolvane_room_view_of room out)
  tolvane_room_uses(${room} uses)
  tolvane_room_target(${room} target)
  tolvane_room_view(${target} view ${uses})
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# A static library for each room with sources among those given (paths src/<room>/<file>), with
# the view of the rooms it may use as its include folder, linked to the room targets below it:
# those of this call and those made before. Rooms are made from the top down, which has ninja
# start the larger sources of the upper rooms first.
function(tolvane_add_rooms)
  set(by_room)
  foreach(source IN LISTS ARGN)
    string(REGEX REPLACE "^src/(.*)/[^/]*$" "\\1" room "${source}")
    if(NOT room IN_LIST TOLVANE_ROOMS)
      message(FATAL_ERROR "${source}: the folder src/${room} has no place in the order of the house (src/rooms.txt)")
    endif()
    string(MAKE_C_IDENTIFIER "${room}" key)
    list(APPEND sources_${key} ${source})
  endforeach()
  foreach(room IN LISTS TOLVANE_ROOMS)
    string(MAKE_C_IDENTIFIER "${room}" key)
    if(NOT sources_${key})
      continue()
    endif()
    tolvane_room_target(${room} target)
    tolvane_room_view_of(${room} view)
    add_library(${target} STATIC ${sources_${key}})
    target_include_directories(${target} PRIVATE ${view})
    target_link_libraries(${target} PRIVATE tolvane_warnings)
    tolvane_room_uses(${room} uses)
    foreach(below IN LISTS uses)
      string(MAKE_C_IDENTIFIER "${below}" below_key)
      tolvane_room_target(${below} below_target)
      if(NOT below STREQUAL room AND (sources_${below_key} OR TARGET ${below_target}))
        target_link_libraries(${target} PUBLIC ${below_target})
      endif()
    endforeach()
  endforeach()
endfunction()

# The program's main source, in frame/, is the one place that names a platform: it sees what frame
# may use and the platform PLATFORM.
function(tolvane_program_view target platform)
  tolvane_room_uses(frame uses)
  tolvane_room_view(${target} view ${uses} ${platform})
  target_include_directories(${target} PRIVATE ${view})
endfunction()
