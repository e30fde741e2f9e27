# Script channels: the web process extension that serves them inside the page, and the UI side.
if(NOT TARGET PkgConfig::WEBKIT)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkitgtk-6.0)
endif()
if(NOT TARGET PkgConfig::WEBKIT_EXTENSION)
  pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkitgtk-web-process-extension-6.0)
endif()

set(PELMIR_BUILD_WEB_EXTENSIONS_DIR "${CMAKE_BINARY_DIR}/web-extensions")
set(PELMIR_WEB_EXTENSIONS_SUBDIR "${CMAKE_INSTALL_LIBDIR}/pelmir/web-extensions")

# WebKit loads every module in the folder, so nothing else is built into it.
add_library(pelmir-web-extension MODULE
  "${CMAKE_CURRENT_LIST_DIR}/web-extension/WebProcessExtension.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web-extension/PageChannels.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web-extension/NavigationReports.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web-extension/RequestClearances.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web-extension/FileChooserReports.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web-extension/FrameRequests.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web-extension/FrameFacts.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web-extension/PageKeyReports.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web-extension/PageNotifications.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web-extension/CallsReports.cpp"
  # The Base64 text of a file's chunk is made in the page's own process.
  "${PROJECT_SOURCE_DIR}/base/Base64.cpp")
target_link_libraries(pelmir-web-extension PRIVATE PkgConfig::WEBKIT_EXTENSION)
target_include_directories(pelmir-web-extension PRIVATE "${PROJECT_SOURCE_DIR}")
set_target_properties(pelmir-web-extension PROPERTIES
  PREFIX "lib"
  LIBRARY_OUTPUT_DIRECTORY "${PELMIR_BUILD_WEB_EXTENSIONS_DIR}"
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
if(PELMIR_SANITIZE)
  # The web process is not instrumented: a sanitized module could not load into it.
  target_compile_options(pelmir-web-extension PRIVATE -fno-sanitize=all)
  target_link_options(pelmir-web-extension PRIVATE -fno-sanitize=all)
endif()
install(TARGETS pelmir-web-extension LIBRARY DESTINATION "${PELMIR_WEB_EXTENSIONS_SUBDIR}")

add_library(pelmir_platform_channels STATIC "${CMAKE_CURRENT_LIST_DIR}/ScriptChannels.cpp")
target_link_libraries(pelmir_platform_channels PUBLIC pelmir_base pelmir_platform_glib PkgConfig::GIO PkgConfig::WEBKIT)
target_compile_definitions(pelmir_platform_channels PRIVATE
  PELMIR_BUILD_DIR="${CMAKE_BINARY_DIR}"
  PELMIR_BUILD_WEB_EXTENSIONS_DIR="${PELMIR_BUILD_WEB_EXTENSIONS_DIR}"
  PELMIR_INSTALL_WEB_EXTENSIONS_SUBDIR="${PELMIR_WEB_EXTENSIONS_SUBDIR}"
  PELMIR_INSTALL_WEB_EXTENSIONS_DIR="${CMAKE_INSTALL_FULL_LIBDIR}/pelmir/web-extensions")
# Whatever uses the channels needs the extension built beside it.
add_dependencies(pelmir_platform_channels pelmir-web-extension)
