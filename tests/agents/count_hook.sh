#!/bin/sh
# The counting hook of the real-agent suite, installed beside hook-adapter for
# every served event: count_hook.sh DIR EVENT.
# Its first act is the "fired" line, before it reads a byte of standard input,
# because some agents kill hooks that are still running (kimi-code ends
# PostToolUse hooks with the tool's abort signal): a hook killed while reading
# still shows that it fired. Then it keeps the payload exactly as received and
# notes its size; the driver reads the ids from the payload. Both lines carry
# the clock in nanoseconds: an agent that writes a hook's input late (kimi-code
# does, for the hooks it does not wait for) can leave the adapter's 250 ms
# watchdog no time, and the driver tells that loss from any other.
printf 'fired %s %s %s\n' "$$" "$2" "$(date +%s%N)" >>"$1/fired.log"
cat >"$1/payload-$$.json"
printf 'read %s %s %s %s\n' "$$" "$2" "$(wc -c <"$1/payload-$$.json")" "$(date +%s%N)" >>"$1/fired.log"
exit 0
