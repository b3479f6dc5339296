# The lab's administration: its name, its PCs' names and removal, the room.
target_sources(lab_hub PRIVATE
  lab/lab_name.cpp
  lab/pc_admin.cpp
  lab/room.cpp
  lab/room_requests.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE
    lab/pc_admin_test.cpp
    lab/room_test.cpp)
endif()
