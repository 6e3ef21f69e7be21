# Renders a manual page as plain text for systems without man:
#   cmake -DMAN=<man> -DCOL=<col> -DPAGE=<page.1> -DOUTPUT=<page.txt> -P manual_text.cmake
# 80 columns of ASCII, with neither overstrikes nor tabs. The text replaces
# OUTPUT only when both programs succeeded and wrote something.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 ${MAN} -E ascii -l ${PAGE}
    COMMAND ${COL} -bx
    OUTPUT_FILE ${OUTPUT}.tmp
    RESULTS_VARIABLE results)
file(SIZE ${OUTPUT}.tmp size)
if(NOT results MATCHES "^0;0$" OR size EQUAL 0)
    file(REMOVE ${OUTPUT}.tmp)
    message(FATAL_ERROR "rendering ${PAGE} failed: ${results}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
