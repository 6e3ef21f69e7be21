# Compresses a file as Debian packages want it, at the highest level and with
# neither the original name nor a time stamp inside, so builds are repeatable:
#   cmake -DGZIP=<gzip> -DINPUT=<file> -DOUTPUT=<file.gz> -P gzip_file.cmake
execute_process(
    COMMAND ${GZIP} -9 -n -c ${INPUT}
    OUTPUT_FILE ${OUTPUT}.tmp
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT}.tmp)
    message(FATAL_ERROR "compressing ${INPUT} failed: ${result}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
