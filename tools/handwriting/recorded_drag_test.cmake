# Records one flat drag of 一 with record-hand-drawn (as the path stands and in its
# variations) and checks what the panel received: the press, every motion of the
# plain drag, 2 pixels apart on one row, and the release, as canvas points.
#   cmake -DSCRIPT=record-hand-drawn -DBUILD=build-dir -DWORK=dir -P recorded_drag_test.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# 182 pixels along row 100 of the drawing area.
file(WRITE ${WORK}/paths.txt "一\t40,100 222,100\n")
execute_process(COMMAND ${SCRIPT} ${BUILD} ${WORK}/paths.txt ${WORK}/recorded.txt
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "record-hand-drawn failed: ${result}")
endif()
file(STRINGS ${WORK}/recorded.txt lines ENCODING UTF-8 REGEX "^[^#]")
list(LENGTH lines count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "${count} drawings recorded, not 3")
endif()
list(GET lines 0 plain)
string(REPLACE "\t" ";" fields "${plain}")
list(LENGTH fields field_count)
if(NOT field_count EQUAL 2)
  message(FATAL_ERROR "the plain drag has ${field_count} fields: ${plain}")
endif()
list(GET fields 1 stroke)
string(REPLACE " " ";" points "${stroke}")
list(LENGTH points point_count)
if(NOT point_count EQUAL 93)
  message(FATAL_ERROR "the plain drag reached the panel as ${point_count} points, not 93")
endif()
# Pixel 80 + 40 of the panel is canvas x (120 - 79 1/3) * 800 / 261 1/3; row 100 is
# y 100 * 600 / 196.
list(GET points 0 first)
list(GET points 1 second)
list(GET points 91 last_motion)
list(GET points 92 release)
if(NOT first MATCHES "^124\\.489[0-9]*,306\\.1224[0-9]*,0$" OR
   NOT second MATCHES "^130\\.612[0-9]*,306\\.1224[0-9]*,[0-9.]+$" OR
   NOT last_motion MATCHES "^681\\.63[0-9]*,306\\.1224[0-9]*,[0-9.]+$" OR
   NOT release MATCHES "^681\\.63[0-9]*,306\\.1224[0-9]*,[0-9.]+$")
  message(FATAL_ERROR "the plain drag runs ${first} ${second} ... ${last_motion} ${release}")
endif()
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^一\t")
    message(FATAL_ERROR "a drawing of another character: ${line}")
  endif()
endforeach()
