# Proves that the build keeps the layers apart. Run by ctest as
#   cmake -DPLAN=<layer_plan.cmake> -DWORK=<scratch folder> -P check_layer_includes.cmake
# The plan (written at configure time) names the compiler, the layers from
# lowest to highest, the layers each one links (directly or not) and its
# include folders. For every layer:
#   - it links only layers listed before it;
#   - every one of its headers preprocesses with its own include folders;
#   - a header of any layer it does not link cannot be found at all.
cmake_minimum_required(VERSION 3.25)
include(${PLAN})
file(MAKE_DIRECTORY ${WORK})

function(preprocess layer source result_var output_var)
  set(flags)
  foreach(folder ${${layer}_INCLUDES})
    list(APPEND flags -I${folder})
  endforeach()
  file(WRITE ${WORK}/${layer}_probe.cc "${source}")
  execute_process(
    COMMAND ${COMPILER} -std=c++20 -E -o ${WORK}/${layer}_probe.ii ${flags} ${WORK}/${layer}_probe.cc
    RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE ignored)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

set(failures 0)
set(earlier)
foreach(layer ${LAYERS})
  foreach(linked ${${layer}_BELOW})
    if(NOT linked IN_LIST earlier)
      message(SEND_ERROR "${layer} links ${linked}, which is not below it")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()

  file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/${layer}/*.h)
  list(SORT headers)
  set(${layer}_SAMPLE_HEADER "")
  set(own "")
  foreach(header ${headers})
    string(APPEND own "#include \"${header}\"\n")
  endforeach()
  if(headers)
    list(GET headers 0 ${layer}_SAMPLE_HEADER)
    preprocess(${layer} "${own}" result output)
    if(NOT result EQUAL 0)
      message(SEND_ERROR "the headers of ${layer} do not build with its own include folders:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
  list(APPEND earlier ${layer})
endforeach()

set(checked 0)
foreach(layer ${LAYERS})
  foreach(other ${LAYERS})
    if(other STREQUAL layer OR other IN_LIST ${layer}_BELOW OR NOT ${other}_SAMPLE_HEADER)
      continue()
    endif()
    set(header ${${other}_SAMPLE_HEADER})
    preprocess(${layer} "#include \"${header}\"\n" result output)
    math(EXPR checked "${checked} + 1")
    if(result EQUAL 0)
      message(SEND_ERROR "${layer} can include ${header}, a header of ${other}, which it does not link")
      math(EXPR failures "${failures} + 1")
    elseif(NOT output MATCHES "${header}(: No such file or directory|' file not found)")  # GCC, Clang
      message(SEND_ERROR "${layer} including ${header} failed for another reason than a missing file:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layering checks failed")
endif()
message(STATUS "${checked} includes across layers refused; every layer's headers build on its own")
