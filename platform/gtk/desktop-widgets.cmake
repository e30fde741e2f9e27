# The app starts the widget host from its Window menu; the host lives in its own program.
target_sources(pelmir_platform_glib PRIVATE "${CMAKE_CURRENT_LIST_DIR}/DesktopWidgetsLauncher.cpp")
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/DesktopWidgetsLauncher.cpp" PROPERTIES COMPILE_DEFINITIONS
  "PELMIR_BUILD_DIR=\"${CMAKE_BINARY_DIR}\";PELMIR_BUILD_WIDGET_HOST=\"${CMAKE_BINARY_DIR}/widgets/host/pelmir-widgets\";PELMIR_INSTALLED_WIDGET_HOST=\"${CMAKE_INSTALL_FULL_BINDIR}/pelmir-widgets\"")
