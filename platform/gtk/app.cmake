# The GTK 4 + WebKitGTK 6.0 implementation of the app's platform facilities: every platform/gtk/Gtk*.cpp.
pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4)
if(NOT TARGET PkgConfig::WEBKIT)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkitgtk-6.0)
endif()
file(GLOB _gtk_app_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/gtk/Gtk*.cpp")
# The share sheet's GTK files belong to its own library (share.cmake).
list(FILTER _gtk_app_sources EXCLUDE REGEX "/Gtk(ComposeSheet|ExtensionMain|ItemProvider|SharedItems)\\.cpp$")
add_library(pelmir_platform_gtk STATIC ${_gtk_app_sources})
target_link_libraries(pelmir_platform_gtk PUBLIC pelmir_platform_glib pelmir_platform_channels pelmir_platform_languages
  PkgConfig::GIO PkgConfig::GTK4 PkgConfig::WEBKIT)
