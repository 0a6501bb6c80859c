# Sums the calls into the named functions recorded in a callgrind output file.
# Usage: awk -v names="malloc calloc realloc" -f calls.awk callgrind.out
BEGIN { n = split(names, list, " "); for (i = 1; i <= n; i++) wanted[list[i]] = 1 }
/^c?fn=\(/ {
  match($0, /\([0-9]+\)/); id = substr($0, RSTART, RLENGTH)
  rest = substr($0, RSTART + RLENGTH + 1)
  if (rest != "") name[id] = rest
  if ($0 ~ /^cfn=/) callee = name[id]
  next
}
/^calls=/ { split(substr($0, 7), f, " "); if (callee in wanted) total += f[1]; callee = ""; next }
END { print total + 0 }
