# The GTK 4 + WebKitGTK 6.0 implementation of the app's platform facilities.
pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4)
if(NOT TARGET PkgConfig::WEBKIT)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkitgtk-6.0)
endif()
add_library(pelmir_platform_gtk STATIC
  gtk/GtkDialogs.cpp gtk/GtkEngine.cpp gtk/GtkPlatformApplication.cpp gtk/GtkPlatformWindow.cpp
  gtk/GtkWorkspaceWebView.cpp)
target_link_libraries(pelmir_platform_gtk PUBLIC pelmir_platform_glib pelmir_platform_channels PkgConfig::GTK4 PkgConfig::WEBKIT)
