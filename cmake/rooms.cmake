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
