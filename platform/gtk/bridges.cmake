# The app's script bridges reach the widget centre through the GTK facilities (GtkSharedWidgetCenter.cpp).
target_link_libraries(pelmir_platform_gtk PUBLIC pelmir_platform_widget_center)
