# Type identifiers of shared items, related through the desktop's type database: GIO only.
add_library(pelmir_platform_uniform_type STATIC "${CMAKE_CURRENT_LIST_DIR}/UniformType.cpp")
target_link_libraries(pelmir_platform_uniform_type PUBLIC pelmir_base)
