# At install time: the unit of `sortivo watch` with its ExecStart naming the
# installed program (SORTIVO_UNIT_SOURCE -> SORTIVO_UNIT_OUT, program SORTIVO_UNIT_PROGRAM).
file(READ "${SORTIVO_UNIT_SOURCE}" unit)
string(REGEX REPLACE "(\nExecStart=)[^ \n]*sortivo" "\\1${SORTIVO_UNIT_PROGRAM}" unit "${unit}")
file(WRITE "${SORTIVO_UNIT_OUT}" "${unit}")
