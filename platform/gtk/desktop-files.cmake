# Bookmarks of files the user chose: plain POSIX, so unit tests use the real thing on real folders.
add_library(pelmir_platform_bookmarks STATIC "${CMAKE_CURRENT_LIST_DIR}/Bookmarks.cpp")
target_link_libraries(pelmir_platform_bookmarks PUBLIC pelmir_base)

# The window's file handling (downloads, chat saves, picked files) needs bookmarks, the private temporary
# folder and the preferred languages wherever the app's logic goes, unit tests included.
target_link_libraries(pelmir_platform_glib PUBLIC pelmir_platform_bookmarks pelmir_platform_files
  pelmir_platform_languages)
