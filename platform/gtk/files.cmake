# The private temporary folder and replacement folders: GLib only.
add_library(pelmir_platform_files STATIC "${CMAKE_CURRENT_LIST_DIR}/Files.cpp")
target_link_libraries(pelmir_platform_files PUBLIC pelmir_base PRIVATE PkgConfig::GIO)

# The user's preferred languages: GLib only.
add_library(pelmir_platform_languages STATIC "${CMAKE_CURRENT_LIST_DIR}/Languages.cpp")
target_link_libraries(pelmir_platform_languages PUBLIC pelmir_base PRIVATE PkgConfig::GIO)
