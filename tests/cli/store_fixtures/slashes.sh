# Runs a command and shows its stdout and stderr with Windows folder
# separators turned into '/', so that one expected listing fits both
# systems; keeps the command's exit status.
"$@" > .slashes.out 2> .slashes.err
status=$?
tr '\\' / < .slashes.out
tr '\\' / < .slashes.err >&2
exit $status
