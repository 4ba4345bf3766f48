# gallery_search: the security suggestions while typing and the finder, against a demo back-end.
add_executable(gallery_search ${CMAKE_CURRENT_SOURCE_DIR}/search.cpp)
target_link_libraries(gallery_search PRIVATE vframe vservercore Qt5::Widgets)
vframe_warnings(gallery_search)
