# Helpers shared by the bench scripts (sourced, not run).

# Median of the numbers given as arguments.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) printf "%.6f", v[(NR + 1) / 2];
          else printf "%.6f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# "h:mm:ss" or "m:ss.ss" (as /usr/bin/time prints it) to seconds.
to_seconds() {
  awk -v t="$1" 'BEGIN { n = split(t, p, ":"); s = 0
    for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.6f", s }'
}
