# Each library compiles against a folder of links to the headers of the layers it may use, and nothing else of
# the project: a file that includes a header of a higher layer fails to build ("No such file or directory").
# tests/build/layering.py holds the table of which folder may use which and checks the build keeps to it.
set(PELMIR_LAYERS_DIR "${CMAKE_BINARY_DIR}/layers")

# pelmir_layers(TARGET FOLDER...): TARGET's sources see the headers directly in each FOLDER (a path under the
# source root; not its subfolders, which are other layers), by the same names as from the source root.
function(pelmir_layers target)
  set(root "${PELMIR_LAYERS_DIR}/${target}")
  file(REMOVE_RECURSE "${root}")
  foreach(folder ${ARGN})
    if(NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${folder}")
      message(FATAL_ERROR "pelmir_layers(${target}): no folder ${folder}")
    endif()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/${folder}/*.h")
    file(MAKE_DIRECTORY "${root}/${folder}")
    foreach(header ${headers})
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${header}" "${root}/${header}" SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} PRIVATE "${root}")
endfunction()
