# Runs the layer check on ROOT and passes only when the check stops, with a status other
# than 0, and says MESSAGE: a check that only warned, or stopped without naming the include,
# fails this.
#   cmake -DCHECK=<check_layers.cmake> -DROOT=... -DLAYERS=... -DLISTING_LAYERS=...
#         -DMESSAGE=<text> -P check_refuses.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -DLAYERS=${LAYERS} -DLISTING_LAYERS=${LISTING_LAYERS}
    -P ${CHECK}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "the layer check let ${ROOT} pass (status 0):\n${output}")
endif()
string(FIND "${output}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the layer check stopped (status ${status}) without \"${MESSAGE}\":\n${output}")
endif()
