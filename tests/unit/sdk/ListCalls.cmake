# Script: asks COMPILER which functions the HEADERS declare, and writes "SDK_CALL(name)" for each to OUTPUT.

execute_process(COMMAND ${COMPILER} ${FLAGS} -x c -fsyntax-only -aux-info ${OUTPUT}.aux ${HEADERS}
  COMMAND_ERROR_IS_FATAL ANY)
file(READ ${OUTPUT}.aux text)
string(REGEX MATCHALL "\\*/ extern [^(\n]+ \\(" declarations "${text}")
list(TRANSFORM declarations REPLACE "^.*[ *]([A-Za-z0-9_]+) \\($" "SDK_CALL(\\1)\n")
list(REMOVE_DUPLICATES declarations)
file(WRITE ${OUTPUT} ${declarations})
