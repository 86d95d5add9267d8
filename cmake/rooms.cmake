# Include folders per target. Every include names its header from the top of the source tree
# ("engine/archive.h"), so the source tree on the include path would let any target include any
# header. Instead each library exports a folder of its own in the build tree that holds links to
# its own headers only: a target reaches a header through the libraries it links, or not at all.
set(ZOL_ROOMS_DIR ${CMAKE_BINARY_DIR}/rooms)

# zol_room(<target> [TREE] <folder>...)
# <target> exports the headers of each source folder, and those of its subfolders unless a
# subfolder has a CMakeLists.txt of its own (helpview/window is the viewer's room, not the help
# logic's). TREE takes every header below the folders. A library exports its folders to whatever
# links it; an executable keeps them to itself.
function(zol_room target)
  set(tree OFF)
  set(folders ${ARGN})
  if(folders AND "${ARGV1}" STREQUAL "TREE")
    set(tree ON)
    list(REMOVE_AT folders 0)
  endif()
  if(NOT tree)
    set_property(GLOBAL APPEND PROPERTY ZOL_ROOM_FOLDERS ${folders})
  endif()
  set(root ${ZOL_ROOMS_DIR}/${target})
  # Made again at every configure, so a header that went away does not linger.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${folders})
    set(source ${CMAKE_SOURCE_DIR}/${folder})
    # CONFIGURE_DEPENDS: a header added later is linked at the next build without a manual
    # configure.
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.h)
    foreach(header ${headers})
      get_filename_component(dir ${header} DIRECTORY)
      set(own_room OFF)
      while(NOT tree AND dir)
        if(EXISTS ${source}/${dir}/CMakeLists.txt)
          set(own_room ON)
          break()
        endif()
        get_filename_component(dir ${dir} DIRECTORY)
      endwhile()
      if(own_room)
        continue()
      endif()
      get_filename_component(link_dir ${root}/${folder}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${link_dir})
      file(CREATE_LINK ${source}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# zol_check_includes(<folder>...): a step of every build that refuses an include climbing out of its
# folder in the sources below the folders (cmake/check_includes.cmake); run again when one changes.
function(zol_check_includes)
  set(sources)
  foreach(folder ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp
         ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    list(APPEND sources ${found})
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/include_check.stamp)
  set(list_file ${CMAKE_BINARY_DIR}/include_check.sources)
  list(JOIN sources "\n" content)
  file(GENERATE OUTPUT ${list_file} CONTENT "${content}\n")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCES_FILE=${list_file} -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${sources} ${list_file} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking that no include climbs out of its folder"
    VERBATIM)
  add_custom_target(include_check ALL DEPENDS ${stamp})
endfunction()

# zol_check_rooms(): stops the configure when a target's or a folder's include folders name a
# folder of the source tree at, above or inside a room (the top of the tree, platform/,
# engine/edit/): through it any header of the room, or of every room below it, would be reached
# without linking its library. Called once every folder is read.
function(zol_check_rooms)
  get_property(rooms GLOBAL PROPERTY ZOL_ROOM_FOLDERS)
  set(bad)
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(includes DIRECTORY ${dir} PROPERTY INCLUDE_DIRECTORIES)
    _zol_past_rooms("include_directories() of ${dir}" "${rooms}" ${includes})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      endif()
      foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(includes ${target} ${property})
        if(includes)
          _zol_past_rooms("${target} ${property}" "${rooms}" ${includes})
        endif()
      endforeach()
    endforeach()
  endwhile()
  if(bad)
    message(FATAL_ERROR "include folders reach into the source tree past the rooms (name a room "
                        "with zol_room and link its library instead):${bad}")
  endif()
endfunction()

# Appends to the caller's `bad` each of the include folders (ARGN) at, above or inside a room.
function(_zol_past_rooms who rooms)
  foreach(include IN LISTS ARGN)
    string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" include "${include}")
    cmake_path(NORMAL_PATH include)
    string(REGEX REPLACE "/$" "" include "${include}")
    set(refused OFF)
    if(include STREQUAL CMAKE_SOURCE_DIR)
      set(refused ON)
    endif()
    foreach(room IN LISTS rooms)
      string(FIND "${CMAKE_SOURCE_DIR}/${room}/" "${include}/" above)
      string(FIND "${include}/" "${CMAKE_SOURCE_DIR}/${room}/" inside)
      if(above EQUAL 0 OR inside EQUAL 0)
        set(refused ON)
      endif()
    endforeach()
    if(refused)
      string(APPEND bad "\n  ${who}: ${include}")
    endif()
  endforeach()
  set(bad "${bad}" PARENT_SCOPE)
endfunction()
