# The lab's administration: its name, its PCs' names and removal, the room.
target_sources(lab_hub PRIVATE
  lab_admin/lab_name.cpp
  lab_admin/pc_admin.cpp
  lab_admin/room.cpp
  lab_admin/room_requests.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE
    lab_admin/pc_admin_test.cpp
    lab_admin/room_test.cpp)
endif()
