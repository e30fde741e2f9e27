# Type identifiers of shared items, related through the desktop's type database: GIO only.
add_library(pelmir_platform_uniform_type STATIC "${CMAKE_CURRENT_LIST_DIR}/UniformType.cpp")
target_link_libraries(pelmir_platform_uniform_type PUBLIC pelmir_base PRIVATE PkgConfig::GIO)

# pelmir-share's compose sheet on GTK 4 (no web engine).
if(NOT TARGET PkgConfig::GTK4)
  pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4)
endif()
add_library(pelmir_platform_share_sheet STATIC
  "${CMAKE_CURRENT_LIST_DIR}/GtkComposeSheet.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/GtkExtensionMain.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/GtkItemProvider.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/GtkSharedItems.cpp")
target_link_libraries(pelmir_platform_share_sheet PUBLIC pelmir_platform_glib pelmir_platform_files
  pelmir_platform_languages pelmir_platform_uniform_type PkgConfig::GIO PkgConfig::GTK4)
# pelmir-share --version.
target_compile_definitions(pelmir_platform_share_sheet PRIVATE PELMIR_VERSION="${PROJECT_VERSION}")
