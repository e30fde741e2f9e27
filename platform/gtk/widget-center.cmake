# The widget centre shared by the app and pelmir-widgets: files in the container and a watch on them (GLib/GIO only).
add_library(pelmir_platform_widget_center STATIC "${CMAKE_CURRENT_LIST_DIR}/LinuxWidgetCenter.cpp")
target_link_libraries(pelmir_platform_widget_center PUBLIC pelmir_base pelmir_platform_glib PRIVATE PkgConfig::GIO)
