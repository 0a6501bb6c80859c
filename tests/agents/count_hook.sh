#!/bin/sh
# The counting hook of the real-agent suite, installed beside hook-adapter for
# every served event: count_hook.sh DIR EVENT.
# Its first act is the "fired" line, before it reads a byte of standard input,
# because some agents kill hooks that are still running (kimi-code ends
# PostToolUse hooks with the tool's abort signal): a hook killed while reading
# still shows that it fired. Then it keeps the payload exactly as received and
# notes its size; the driver reads the ids from the payload.
printf 'fired %s %s\n' "$$" "$2" >>"$1/fired.log"
cat >"$1/payload-$$.json"
printf 'read %s %s %s\n' "$$" "$2" "$(wc -c <"$1/payload-$$.json")" >>"$1/fired.log"
exit 0
