# cmake -DWINE=wine -DTOOL=vorla-host.exe -DMODULE=Vorla.dll -DOTHER=other/Vorla.dll -DWORK=dir -P long_path.cmake
# The default module is the one beside the tool, however long the tool's
# path: the tool and its module copied into a folder past MAX_PATH, run from
# a folder that holds another key's module of the same name, bind their own.
# Started by Wine from here, as a program there cannot start one so deep.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(deep ${WORK}/tool)
string(REPEAT "d" 40 part)
string(LENGTH "${deep}" length)
while(length LESS 300)
  string(APPEND deep "/${part}")
  string(LENGTH "${deep}" length)
endwhile()
get_filename_component(name ${MODULE} NAME)
file(COPY ${TOOL} ${MODULE} DESTINATION ${deep})
file(COPY ${OTHER} DESTINATION ${WORK}/planted)
get_filename_component(tool_name ${TOOL} NAME)
execute_process(COMMAND ${WINE} ${TOOL} info OUTPUT_VARIABLE own RESULT_VARIABLE status)
execute_process(COMMAND ${WINE} ${deep}/${tool_name} info WORKING_DIRECTORY ${WORK}/planted
                OUTPUT_VARIABLE deep_info ERROR_VARIABLE deep_error RESULT_VARIABLE deep_status)
file(REMOVE_RECURSE ${WORK})
# 64-bit Wine starts no program from so long a path: then there is nothing
# to see.
if("${deep_info}${deep_error}" MATCHES "could not be started")
  message(STATUS "SKIPPED: Wine cannot start a program from a path of ${length} characters")
  return()
endif()
string(REGEX MATCH "key check  [^\n]*" own_check "${own}")
string(REGEX MATCH "key check  [^\n]*" deep_check "${deep_info}")
if(NOT deep_status EQUAL 0 OR NOT deep_check STREQUAL own_check OR own_check STREQUAL "")
  message(FATAL_ERROR "from a path of ${length} characters the tool bound another module "
                      "(status ${deep_status}, '${deep_check}', its own '${own_check}'):\n${deep_info}${deep_error}")
endif()
message(STATUS "from a path past MAX_PATH the tool binds its own module: ${deep_check}")
